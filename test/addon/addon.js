'use strict';
// The tolvek addon, loaded from the path in TOLVEK_ADDON (set by ctest), and
// the checks its test files share.

const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');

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

// The listener runs on a thread of its own, as _parse holds the main thread
// while GDAL waits for an answer. It closes each connection as soon as it
// has counted it, so that a reading that did connect fails at once; the
// count lies in shared memory, readable while the main thread is busy.
function startListener() {
  const connections = new Int32Array(new SharedArrayBuffer(4));
  const worker = new Worker(`
    const { workerData: connections, parentPort } = require('node:worker_threads');
    const server = require('node:net').createServer((socket) => {
      Atomics.add(connections, 0, 1);
      socket.destroy();
    });
    server.listen(0, '127.0.0.1', () => parentPort.postMessage(server.address().port));
  `, { eval: true, workerData: connections });
  return new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.once('message', (port) => resolve({ address: `127.0.0.1:${port}`, connections, worker }));
  });
}

// GDAL and PROJ read these settings from the environment when they need them.
function pointRemoteServicesAt(address) {
  Object.assign(process.env, {
    no_proxy: '*',
    AWS_S3_ENDPOINT: address, AWS_HTTPS: 'NO', AWS_VIRTUAL_HOSTING: 'FALSE', AWS_NO_SIGN_REQUEST: 'YES',
    CPL_GS_ENDPOINT: `http://${address}/`, GS_NO_SIGN_REQUEST: 'YES',
    AZURE_STORAGE_CONNECTION_STRING:
      `DefaultEndpointsProtocol=http;AccountName=a;AccountKey=a2V5;BlobEndpoint=http://${address}/a;`,
    OSS_ENDPOINT: address, OSS_HTTPS: 'NO', OSS_VIRTUAL_HOSTING: 'FALSE',
    OSS_ACCESS_KEY_ID: 'a', OSS_SECRET_ACCESS_KEY: 'b',
    SWIFT_STORAGE_URL: `http://${address}/v1`, SWIFT_AUTH_TOKEN: 't',
    // PROJ fetches resource files it lacks when this is on.
    PROJ_NETWORK: 'ON', PROJ_NETWORK_ENDPOINT: `http://${address}`,
  });
}

module.exports = { tolvek, assertUnreadable, startListener, pointRemoteServicesAt };
