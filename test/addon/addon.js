'use strict';
// The tolvek addon, loaded from the path in TOLVEK_ADDON (set by ctest), and
// the checks its test files share.

const assert = require('node:assert/strict');

assert.ok(process.env.TOLVEK_ADDON, 'TOLVEK_ADDON must name the built tolvek.node');
const tolvek = require(process.env.TOLVEK_ADDON);

// _parse throws a plain Error that quotes the text it could not read.
function assertUnreadable(input, quoted = input) {
  assert.throws(() => tolvek._parse(input), (error) => {
    assert.equal(error.constructor, Error);
    assert.equal(error.message, `OGR Error type #1 problem occured importing from tolvek wkt: ${quoted}.\n`);
    return true;
  });
}

module.exports = { tolvek, assertUnreadable };
