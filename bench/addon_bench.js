'use strict';
// Times the addon against another build of it (such as one that reads in
// node's own process) on every EPSG code in PROJ's database, as WKT 1 and as
// a proj string, and on the cheap call _parse('EPSG:4326'); each addon in
// processes of its own, the best of a few rounds. The CPU time of each form
// counts node's and that of node's children (a reader process). GDAL's
// messages about what it cannot export are not shown.
//
//   node bench/addon_bench.js build/addon/tolvek.node OTHER/tolvek.node [PROJ_DB]

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const rounds = 5;
const cheapCalls = 2000;

// CPU milliseconds of this process and its live children so far.
function cpuMs() {
  const { user, system } = process.cpuUsage();
  const tickMs = 10;  // the kernel's USER_HZ of 100
  const children = fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).reduce((total, pid) => {
    try {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ');
      return Number(fields[1]) === process.pid ? total + (Number(fields[11]) + Number(fields[12])) * tickMs : total;
    } catch (error) {
      return total;  // ended meanwhile
    }
  }, 0);
  return (user + system) / 1000 + children;
}

function timeIn(addon, formsFile) {
  const tolvek = require(addon);
  const forms = JSON.parse(fs.readFileSync(formsFile, 'utf8'));
  const ms = (since) => Number(process.hrtime.bigint() - since) / 1e6;
  let since = process.hrtime.bigint();
  tolvek._parse('EPSG:4326');
  const first = ms(since);
  since = process.hrtime.bigint();
  for (let call = 0; call < cheapCalls; ++call) tolvek._parse('EPSG:4326');
  const cheap = ms(since) / cheapCalls;
  const totals = {};
  for (const [form, texts] of Object.entries(forms)) {
    since = process.hrtime.bigint();
    const cpuSince = cpuMs();
    for (const text of texts) {
      try { tolvek._parse(text); } catch (error) { /* timed alike */ }
    }
    totals[form] = ms(since);
    totals[`${form} CPU`] = cpuMs() - cpuSince;
  }
  return { first, cheap, totals };
}

if (process.argv[2] === '--time') {
  process.stdout.write(JSON.stringify(timeIn(process.argv[3], process.argv[4])));
} else {
  const [addon, other, projDb = '/usr/share/proj/proj.db'] =
    process.argv.slice(2).map((name) => name && path.resolve(name));
  const codes = execFileSync('sqlite3', [projDb,
    "select code from crs_view where auth_name = 'EPSG' and deprecated = 0 order by cast(code as integer)"],
  { encoding: 'utf8' }).trim().split('\n');
  const reference = require(other);
  const forms = { wkt1: [], proj4: [] };
  for (const code of codes) {
    try {
      const { pretty_wkt: wkt, proj4 } = reference._parse(`EPSG:${code}`);
      if (wkt) forms.wkt1.push(wkt);
      if (proj4) forms.proj4.push(proj4);
    } catch (error) { /* a code GDAL does not read */ }
  }
  const formsFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tolvek-bench-')), 'forms.json');
  fs.writeFileSync(formsFile, JSON.stringify(forms));
  // The rounds of the two alternate, so that both see the same load.
  const timings = { [addon]: [], [other]: [] };
  for (let round = 0; round < rounds; ++round) {
    for (const file of [addon, other]) {
      timings[file].push(JSON.parse(execFileSync(process.execPath, [__filename, '--time', file, formsFile],
        { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })));
    }
  }
  const best = (runs) => runs.reduce((a, b) => ({
    first: Math.min(a.first, b.first), cheap: Math.min(a.cheap, b.cheap),
    totals: Object.fromEntries(Object.keys(a.totals).map((form) => [form, Math.min(a.totals[form], b.totals[form])])),
  }));
  const results = { [addon]: best(timings[addon]), [other]: best(timings[other]) };
  fs.rmSync(path.dirname(formsFile), { recursive: true });
  console.log(`${forms.wkt1.length} WKT 1 texts, ${forms.proj4.length} proj strings; ms, best of ${rounds}`);
  for (const [file, { first, cheap, totals }] of Object.entries(results)) {
    console.log(`${file}\n  first call ${first.toFixed(1)}, EPSG:4326 ${cheap.toFixed(3)} per call, ` +
      Object.entries(totals).map(([form, total]) => `${form} ${total.toFixed(0)}`).join(', '));
  }
  for (const form of Object.keys(results[addon].totals)) {
    console.log(`${form}: ${(results[addon].totals[form] / results[other].totals[form]).toFixed(2)}x`);
  }
}
