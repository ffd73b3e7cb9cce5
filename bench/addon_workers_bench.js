'use strict';
// Definitions a second that 1 and 8 worker threads read together with the
// addon and with another build of it (such as one that reads in node's own
// process): EPSG:4326, the WKT 1 of EPSG:27700 and its proj string. Each
// addon and count of workers in a process of its own, the best of a few
// rounds; each worker calls _parse in a loop for a fixed time.
//
//   node bench/addon_workers_bench.js build/addon/tolvek.node OTHER/tolvek.node

const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { Worker, isMainThread, workerData, parentPort } = require('node:worker_threads');

const rounds = 3;
const seconds = 2;
const workerCounts = [1, 8];

// Calls made by one worker in `seconds`, after a first call that starts
// whatever the addon starts.
function callsIn({ addon, definition }) {
  const tolvek = require(addon);
  tolvek._parse(definition);
  const end = process.hrtime.bigint() + BigInt(seconds * 1e9);
  let calls = 0;
  while (process.hrtime.bigint() < end) {
    tolvek._parse(definition);
    ++calls;
  }
  return calls;
}

async function rate(addon, definition, workers) {
  const counts = await Promise.all(Array.from({ length: workers }, () => new Promise((resolve, reject) => {
    const worker = new Worker(__filename, { workerData: { addon, definition } });
    worker.once('message', resolve);
    worker.once('error', reject);
  })));
  return counts.reduce((a, b) => a + b) / seconds;
}

if (!isMainThread) {
  parentPort.postMessage(callsIn(workerData));
} else if (process.argv[2] === '--rate') {
  const [addon, definition, workers] = process.argv.slice(3);
  rate(addon, definition, Number(workers)).then((perSecond) => process.stdout.write(String(perSecond)));
} else {
  const addons = process.argv.slice(2, 4).map((name) => path.resolve(name));
  const { pretty_wkt: wkt1, proj4 } = require(addons[1])._parse('epsg:27700');
  const definitions = { 'EPSG:4326': 'EPSG:4326', 'WKT1 of 27700': wkt1, 'proj string of 27700': proj4 };
  const best = {};
  for (let round = 0; round < rounds; ++round) {
    for (const [label, definition] of Object.entries(definitions)) {
      for (const workers of workerCounts) {
        for (const addon of addons) {
          const key = `${label}|${workers}|${addon}`;
          const perSecond = Number(execFileSync(process.execPath,
            [__filename, '--rate', addon, definition, String(workers)],
            { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
          best[key] = Math.max(best[key] ?? 0, perSecond);
        }
      }
    }
  }
  console.log(`definitions a second, best of ${rounds} rounds of ${seconds} s; ${addons[0]} against ${addons[1]}`);
  for (const label of Object.keys(definitions)) {
    const [one, eight] = workerCounts.map((workers) => addons.map((addon) => best[`${label}|${workers}|${addon}`]));
    console.log(`${label}: 1 worker ${one[0].toFixed(0)} (${(one[0] / one[1]).toFixed(2)}x), ` +
      `8 workers ${eight[0].toFixed(0)} (${(eight[0] / eight[1]).toFixed(2)}x), ` +
      `8 against 1: ${(eight[0] / one[0]).toFixed(2)}x (other ${(eight[1] / one[1]).toFixed(2)}x)`);
  }
}
