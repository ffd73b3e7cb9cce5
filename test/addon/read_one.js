'use strict';
// Run by hostile.test.js in a child process: reads the definition held in
// the file argv[2] with _parse, on the main thread, on a worker thread
// (argv[3] "worker"), or on a worker thread while others read an ordinary
// definition (argv[3] "workers"), then EPSG:4326 on the same thread. Prints
// what came of it as one line of JSON: the outcome and how long the reading
// took, the others' times, the process's peak memory, its sockets and
// child processes before and after, and whether it can still run a
// program of its own.

const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { Worker, isMainThread, workerData, parentPort } = require('node:worker_threads');

const ms = (since) => Number(process.hrtime.bigint() - since) / 1e6;

function read(input) {
  const tolvek = require(process.env.TOLVEK_ADDON);
  const since = process.hrtime.bigint();
  let outcome;
  try {
    const { valid, proj4, srid, auth, is_geographic } = tolvek._parse(input);
    outcome = { returned: { valid, proj4, srid, auth, is_geographic } };
  } catch (error) {
    outcome = { threw: error.constructor.name, messageLength: error.message.length };
  }
  return { ...outcome, ms: ms(since), afterwards: tolvek._parse('EPSG:4326').srid };
}

function readOrdinary(calls) {
  const tolvek = require(process.env.TOLVEK_ADDON);
  const since = process.hrtime.bigint();
  for (let call = 0; call < calls; ++call) tolvek._parse('EPSG:3857');
  return ms(since);
}

// The states of this process's children ("Z" a zombie), from /proc.
function children() {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).flatMap((pid) => {
    try {
      const [state, ppid] = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ');
      return Number(ppid) === process.pid ? [state] : [];
    } catch (error) {
      return [];  // ended meanwhile
    }
  });
}

// The sockets this process holds (a reader's channel is one; node opens
// other descriptors of its own as it goes) and its children.
const held = () => ({
  sockets: fs.readdirSync('/proc/self/fd').filter((fd) => {
    try {
      return fs.readlinkSync(`/proc/self/fd/${fd}`).startsWith('socket:');
    } catch (error) {
      return false;  // the directory's own descriptor, closed meanwhile
    }
  }).length,
  children: children(),
});

// What a worker thread reported, once it has ended.
const onWorker = (job) => new Promise((resolve, reject) => {
  const worker = new Worker(__filename, { workerData: job });
  let result;
  worker.once('message', (message) => { result = message; });
  worker.once('error', reject);
  worker.once('exit', () => resolve(result));
});

if (!isMainThread) {
  parentPort.postMessage(workerData.input !== undefined ? read(workerData.input) : readOrdinary(workerData.calls));
} else {
  const input = fs.readFileSync(process.argv[2], 'utf8');
  const mode = process.argv[3];
  const before = held();
  const reading = mode === 'main' ? Promise.resolve(read(input))
    : mode === 'worker' ? onWorker({ input })
      : Promise.all([onWorker({ input }), ...Array.from({ length: 2 }, () => onWorker({ calls: 20 }))])
        .then(([outcome, ...others]) => ({ ...outcome, others }));
  reading.then((outcome) => {
    // Taken before process.stdout, which opens descriptors of its own.
    const report = JSON.stringify({
      ...outcome,
      peakMemory: process.resourceUsage().maxRSS * 1024,
      held: { before, after: held() },
      spawned: spawnSync('true').status,
    });
    process.stdout.write(report + '\n');
  });
}
