'use strict';
// Run by hostile.test.js in a child process: reads the definition held in
// the file argv[2] with _parse, on the main thread or (argv[3] "worker") on
// a worker thread, and prints what came of it, how long the call took, and
// the process's peak memory, as one line of JSON.

const fs = require('node:fs');
const { Worker, isMainThread, workerData, parentPort } = require('node:worker_threads');

function read(input) {
  const tolvek = require(process.env.TOLVEK_ADDON);
  const start = performance.now();
  const took = () => performance.now() - start;
  try {
    const { valid, proj4, srid, auth, is_geographic } = tolvek._parse(input);
    return { returned: { valid, proj4, srid, auth, is_geographic }, parseMs: took() };
  } catch (error) {
    return { threw: error.constructor.name, messageLength: error.message.length, parseMs: took() };
  }
}

if (!isMainThread) {
  parentPort.postMessage(read(workerData));
} else {
  const input = fs.readFileSync(process.argv[2], 'utf8');
  const report = (outcome) => process.stdout.write(
    JSON.stringify({ ...outcome, peakMemory: process.resourceUsage().maxRSS * 1024 }) + '\n');
  if (process.argv[3] === 'worker') new Worker(__filename, { workerData: input }).once('message', report);
  else report(read(input));
}
