'use strict';
// The reader process behind _parse: it reads relative file names against
// the caller's current directory, also after the caller changed it, and a
// reader that ended between calls is replaced without an error for the next
// definition, and reaped.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tolvek } = require('./addon');

const fixtures = path.join(__dirname, 'fixtures');
const utm15nProj4 = '+proj=utm +zone=15 +datum=NAD83 +units=m +no_defs';

// This process's children, with their state ("Z" a zombie).
function children() {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).flatMap((pid) => {
    try {
      const [state, ppid] = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ');
      return Number(ppid) === process.pid ? [{ pid: Number(pid), state }] : [];
    } catch (error) {
      return [];  // ended meanwhile
    }
  });
}

test('a relative file name is read from the current directory, also after it changed', (t) => {
  const started = process.cwd();
  t.after(() => process.chdir(started));
  assert.equal(tolvek._parse('EPSG:4326').srid, 4326);
  process.chdir(fixtures);
  assert.equal(tolvek._parse('nad83_utm_zone_15n.prj').proj4, utm15nProj4);
  process.chdir(started);
  assert.throws(() => tolvek._parse('nad83_utm_zone_15n.prj'));
});

test('a reader killed between calls is reaped and replaced', async () => {
  assert.equal(tolvek._parse('EPSG:4326').srid, 4326);
  const [reader] = children();
  assert.ok(reader, 'a reader process');
  process.kill(reader.pid, 'SIGKILL');
  while (children().find(({ pid }) => pid === reader.pid)?.state !== 'Z') {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.equal(tolvek._parse('EPSG:3857').srid, 3857);
  const now = children();
  assert.equal(now.length, 1, JSON.stringify(now));
  assert.notEqual(now[0].pid, reader.pid);
});
