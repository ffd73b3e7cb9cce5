'use strict';
// The reader process behind _parse: it reads relative file names against
// the caller's current directory, also after the caller changed it; a
// reader that ended between calls is replaced without an error for the next
// definition, and reaped; it is started again only when a variable that a
// reading uses changes, whatever other threads do to the environment; it
// ends with its caller, also one killed during a reading, and is not ended
// by a Ctrl-C that its caller handles; one that cannot get ready gives an
// Error that names it; its path is found where the addon was loaded from.
// Most cases run in a child process of their own.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { tolvek } = require('./addon');

const fixtures = path.join(__dirname, 'fixtures');
const utm15nProj4 = '+proj=utm +zone=15 +datum=NAD83 +units=m +no_defs';

// A process's children, with their state ("Z" a zombie).
function children(parent = process.pid) {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).flatMap((pid) => {
    try {
      const [state, ppid] = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ');
      return Number(ppid) === parent ? [{ pid: Number(pid), state }] : [];
    } catch (error) {
      return [];  // ended meanwhile
    }
  });
}

// Whether a process still runs (a zombie has ended).
function running(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0] !== 'Z';
  } catch (error) {
    return false;
  }
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function temporaryDirectory(t) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvek-reader-'));
  t.after(() => fs.rmSync(directory, { recursive: true, force: true }));
  return directory;
}

// Runs `code` in a child node whose `tolvek` is the addon, loaded on first
// use, and `children()` lists its own children; returns what it printed
// last, as JSON.
const prelude = `
  let loaded;
  const tolvek = { _parse: (text) => (loaded ??= require(process.env.TOLVEK_ADDON))._parse(text) };
  const fs = require('node:fs');
  ${children.toString()}
  const print = (value) => process.stdout.write(JSON.stringify(value) + '\\n');
`;
function inChild(code, { cwd, env } = {}) {
  const child = spawnSync(process.execPath, ['-e', prelude + code],
    { cwd, env: { ...process.env, ...env }, encoding: 'utf8', timeout: 60000 });
  assert.equal(child.status, 0, `status ${child.status}, signal ${child.signal}: ${child.stderr}`);
  return JSON.parse(child.stdout.trim().split('\n').pop());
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

test('a reader killed between calls is reaped while node waits, and replaced', async () => {
  assert.equal(tolvek._parse('EPSG:4326').srid, 4326);
  const [reader] = children();
  assert.ok(reader, 'a reader process');
  process.kill(reader.pid, 'SIGKILL');
  for (let tries = 0; tries < 200 && children().some(({ pid }) => pid === reader.pid); ++tries) await pause(10);
  assert.deepEqual(children(), []);
  assert.equal(tolvek._parse('EPSG:3857').srid, 3857);
  const now = children();
  assert.equal(now.length, 1, JSON.stringify(now));
  assert.notEqual(now[0].pid, reader.pid);
});

test('workers read while the main thread changes the environment: no crash, no failed call', () => {
  // Each worker also changes a variable of its environment that a reading
  // uses, so that readers are started again now and then; half of them
  // share the main thread's environment, the others have their own copy.
  const outcome = inChild(`
    const { Worker, SHARE_ENV } = require('node:worker_threads');
    const reading = \`
      const { parentPort } = require('node:worker_threads');
      const tolvek = require(process.env.TOLVEK_ADDON);
      const failures = [];
      let calls = 0;
      for (const end = Date.now() + 3000; Date.now() < end; ++calls) {
        if (calls % 200 === 0) process.env.CPL_TOLVEK_ROUND = String(calls);
        try {
          if (tolvek._parse('EPSG:4326').srid !== 4326) failures.push('a wrong srid');
        } catch (error) {
          failures.push(error.message);
        }
      }
      parentPort.postMessage({ calls, failures: failures.slice(0, 3), failed: failures.length });
    \`;
    const results = [];
    for (let n = 0; n < 8; ++n) {
      new Worker(reading, { eval: true, env: n % 2 ? SHARE_ENV : process.env }).once('message', (m) => results.push(m));
    }
    let round = 0;
    (function churn() {
      for (let i = 0; i < 500; ++i, ++round) {
        process.env['TOLVEK_CHURN_' + (round % 64)] = 'x'.repeat(round % 200);
        delete process.env['TOLVEK_CHURN_' + ((round + 32) % 64)];
        if (round % 5000 === 0) process.env.GDAL_TOLVEK_ROUND = String(round);
      }
      if (results.length < 8) setImmediate(churn);
      else print({ results, round, main: tolvek._parse('EPSG:3857').srid });
    })();
  `);
  assert.equal(outcome.main, 3857);
  assert.ok(outcome.round > 10000, `the environment changed ${outcome.round} times`);
  for (const { calls, failed, failures } of outcome.results) {
    assert.equal(failed, 0, JSON.stringify(failures));
    assert.ok(calls > 10, `${calls} calls`);
  }
});

test('a variable that no reading uses, changed before each call, keeps the reader; one that a reading uses does not',
  () => {
    const outcome = inChild(`
      const { Worker } = require('node:worker_threads');
      tolvek._parse('EPSG:4326');
      const first = children().map(({ pid }) => pid);
      const since = process.hrtime.bigint();
      for (let call = 0; call < 200; ++call) {
        process.env.TOLVEK_UNRELATED = String(call);
        delete process.env.TOLVEK_GONE;
        tolvek._parse('EPSG:4326');
        process.env.TOLVEK_GONE = 'x';
      }
      const ms = Number(process.hrtime.bigint() - since) / 1e6 / 200;
      // A worker thread that reads and ends takes its own reader with it.
      new Worker("require(process.env.TOLVEK_ADDON)._parse('EPSG:4326')", { eval: true }).once('exit', () => {
        const kept = children().map(({ pid }) => pid);
        process.env.PROJ_TOLVEK_SETTING = 'changed';
        tolvek._parse('EPSG:4326');
        print({ first, kept, changed: children().map(({ pid }) => pid), ms });
      });
    `);
    assert.equal(outcome.first.length, 1);
    assert.deepEqual(outcome.kept, outcome.first);
    assert.equal(outcome.changed.length, 1);
    assert.notEqual(outcome.changed[0], outcome.first[0]);
    assert.ok(outcome.ms < 5, `${outcome.ms} ms a call`);
  });

// Starts a child node that reads DICT:evil.wkt,1 with a FIFO evil.wkt in
// its working directory, a reading that blocks, and kills it with `signal`
// once its reader has started. Resolves with whether the pipe on the
// child's standard error saw its end, and whether the reader still runs.
function killedDuringReading(directory, signal, mode) {
  return new Promise((resolve, reject) => {
    const code = mode === 'worker'
      ? "new (require('node:worker_threads').Worker)(\"require(process.env.TOLVEK_ADDON)._parse('DICT:evil.wkt,1')\", { eval: true })"
      : "require(process.env.TOLVEK_ADDON)._parse('DICT:evil.wkt,1')";
    const child = spawn(process.execPath, ['-e', code], { cwd: directory, stdio: ['ignore', 'ignore', 'pipe'] });
    child.once('error', reject);
    let ended = false;
    child.stderr.on('data', () => {});
    child.stderr.once('end', () => { ended = true; });
    (async () => {
      let reader;
      for (let tries = 0; !reader && tries < 500; ++tries) {
        await pause(10);
        [reader] = children(child.pid);
      }
      assert.ok(reader, 'a reader process');
      await pause(300);  // the reader has reached the FIFO
      child.kill(signal);
      for (let tries = 0; !ended && tries < 300; ++tries) await pause(10);
      const left = running(reader.pid);
      if (left) process.kill(reader.pid, 'SIGKILL');
      resolve({ ended, left });
    })().catch(reject);
  });
}

test('a caller killed during a reading that blocks leaves no reader, and its standard error ends', async (t) => {
  const directory = temporaryDirectory(t);
  execFileSync('mkfifo', [path.join(directory, 'evil.wkt')]);
  for (const [signal, mode] of [['SIGKILL', 'main'], ['SIGTERM', 'main'], ['SIGKILL', 'worker']]) {
    assert.deepEqual(await killedDuringReading(directory, signal, mode), { ended: true, left: false },
      `${signal} on the ${mode} thread`);
  }
});

test('a Ctrl-C to the caller\'s process group that the caller handles keeps the reader', async () => {
  const child = spawn(process.execPath, ['-e', prelude + `
    process.on('SIGINT', () => {});
    tolvek._parse('EPSG:4326');
    const before = children().map(({ pid }) => pid);
    print({ ready: true });
    setTimeout(() => {
      tolvek._parse('EPSG:4326');
      print({ before, after: children().map(({ pid }) => pid) });
    }, 500);
  `], { detached: true, stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.on('data', (chunk) => {
    output += chunk;
    if (output.includes('"ready"') && !child.interrupted) child.interrupted = process.kill(-child.pid, 'SIGINT');
  });
  const code = await new Promise((resolve) => child.once('close', resolve));
  assert.equal(code, 0);
  const { before, after } = JSON.parse(output.trim().split('\n').pop());
  assert.equal(before.length, 1);
  assert.deepEqual(after, before);
});

// A copy of the addon beside a reader of `script`'s making.
function addonBeside(directory, script) {
  fs.copyFileSync(process.env.TOLVEK_ADDON, path.join(directory, 'tolvek.node'));
  fs.writeFileSync(path.join(directory, 'tolvek_reader'), `#!/bin/sh\n${script}\n`, { mode: 0o755 });
  return path.join(directory, 'tolvek.node');
}

test('a reader that cannot get ready gives an Error that names it and why', (t) => {
  const cases = [
    ['exit 3', 'exited with status 3 before it was ready'],
    ['kill -SEGV $$', 'was killed by signal 11 (Segmentation fault) before it was ready'],
    // What a reader whose confinement failed says before it exits.
    ["printf '\\017\\000\\000\\000cannot limit it' >&3; exit 1", 'could not start: cannot limit it'],
  ];
  for (const [script, why] of cases) {
    const addon = addonBeside(temporaryDirectory(t), script);
    const reader = path.join(path.dirname(addon), 'tolvek_reader');
    const outcome = inChild(`
      const message = (definition) => { try { tolvek._parse(definition); } catch (error) { return error.message; } };
      print([message('EPSG:4326'), message('EPSG:3857')]);
    `, { env: { TOLVEK_ADDON: addon } });
    assert.deepEqual(outcome, Array(2).fill(`the reader ${reader} ${why}`), script);
  }
});

test('a PROJ database that blocks its reader gives the Error that names the reader, not the definition', (t) => {
  const directory = temporaryDirectory(t);
  execFileSync('mkfifo', [path.join(directory, 'proj.db')]);
  const reader = path.join(path.dirname(fs.realpathSync(process.env.TOLVEK_ADDON)), 'tolvek_reader');
  const outcome = inChild(`
    try { tolvek._parse('EPSG:4326'); print('read'); } catch (error) { print(error.message); }
  `, { env: { PROJ_DATA: directory } });
  assert.equal(outcome, `the reader ${reader} was not ready within 5 s`);
});

test('a reply longer than it claims costs no memory for what it claims', (t) => {
  // A reader that claims a 60 MiB reply and ends, before or after it says
  // it is ready.
  const ready = "printf '\\000\\000\\000\\000' >&3; head -c 8 <&3 >/dev/null;";
  const claim = "printf '\\000\\000\\300\\003' >&3";
  for (const script of [claim, ready + claim]) {
    const outcome = inChild(`
      const before = process.resourceUsage().maxRSS;
      try { tolvek._parse('EPSG:4326'); } catch (error) { }
      print((process.resourceUsage().maxRSS - before) * 1024);
    `, { env: { TOLVEK_ADDON: addonBeside(temporaryDirectory(t), script) } });
    assert.ok(outcome < 16 * 1024 ** 2, `${outcome} bytes more: ${script}`);
  }
});

test('an addon loaded by a relative path reads after a change of directory', (t) => {
  const elsewhere = temporaryDirectory(t);
  // What the addon would start, were it to look in the new directory.
  fs.writeFileSync(path.join(elsewhere, 'tolvek_reader'), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
  const outcome = inChild(`
    const addon = { exports: {} };
    process.dlopen(addon, './tolvek.node');
    process.chdir(${JSON.stringify(elsewhere)});
    print(addon.exports._parse('EPSG:4326').srid);
  `, { cwd: path.dirname(process.env.TOLVEK_ADDON) });
  assert.equal(outcome, 4326);
});
