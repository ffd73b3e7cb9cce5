'use strict';
// Hostile definitions end quickly, in bounded memory, without a crash,
// without the network, and write nothing. Each is read in a child process
// of its own (they were crashes and hangs) under a time limit and a limit
// on its address space, its peak memory measured, with its standard input
// an open pipe that nobody writes, its working directory an empty one, and
// GDAL's and PROJ's remote services pointed at a loopback listener that
// counts connections. Whatever the reader process made of a definition, the
// child can read again afterwards, holds no socket and no child more than
// its one live reader (no zombie), and still runs programs of its own.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { tolvek, startListener, pointRemoteServicesAt } = require('./addon');

const timeLimitMs = 10000;
// The addon's deadline for a reading, and what a child may take beyond it.
const deadlineMs = 5000;
const marginMs = 2000;
// node alone reserves about 0.9 GB of address space, with three worker
// threads 2.8 GB; the limit keeps a runaway reading from taking the
// machine's memory, the peak is what the test holds the reading to.
const addressSpaceLimit = 3 * 1024 ** 3;
const peakMemoryLimit = 768 * 1024 ** 2;

// Reads the definition in `inputName` in a child process; resolves with
// how the child ended and the outcome it printed. Its standard input is a
// FIFO that it holds open for writing as well (node's own "pipe" is a
// socket, which cannot be opened by name), so reading it blocks; or else
// the regular file `stdinFile`.
function readInChild(inputName, { cwd, stdinFifo, stdinFile, mode, env }) {
  return new Promise((resolve, reject) => {
    const stdin = fs.openSync(stdinFile ?? stdinFifo, stdinFile ? 'r' : 'r+');
    const child = spawn(process.env.PRLIMIT,
      [`--as=${addressSpaceLimit}`, process.execPath, path.join(__dirname, 'read_one.js'), inputName, mode],
      { cwd, stdio: [stdin, 'pipe', 'pipe'], env: { ...process.env, ...env } });
    fs.closeSync(stdin);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeLimitMs);
    child.once('error', reject);
    child.once('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr, outcome: stdout ? JSON.parse(stdout) : undefined });
    });
  });
}

// Every file under a directory, with its size.
function listing(directory) {
  return fs.readdirSync(directory, { recursive: true }).sort()
    .map((name) => `${name} ${fs.lstatSync(path.join(directory, name)).size}`);
}

const customGeographic = (authority) =>
  'GEOGCS["x",DATUM["my_datum",SPHEROID["my_sphere",6378000,298.3]],PRIMEM["Greenwich",0],' +
  `UNIT["degree",0.0174532925199433],${authority}]`;
const deepJson = (levels) =>
  '{"type":"GeographicCRS","datum":' + '{"a":'.repeat(levels) + '1' + '}'.repeat(levels) + '}';
const wgs84Geographic2D =
  'GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]],' +
  'CS[ellipsoidal,2],AXIS["lat",north,ANGLEUNIT["degree",0.0174532925199433]],' +
  'AXIS["lon",east,ANGLEUNIT["degree",0.0174532925199433]]]';
const gridShiftedCrs = (grid) =>
  `BOUNDCRS[SOURCECRS[${wgs84Geographic2D.replace('"WGS 84",DATUM', '"x",DATUM')}],` +
  `TARGETCRS[${wgs84Geographic2D}],ABRIDGEDTRANSFORMATION["t",METHOD["NTv2",ID["EPSG",9615]],` +
  `PARAMETERFILE["Latitude and longitude difference file","${grid}"]]]`;
const geographicJson = (name) => ({
  type: 'GeographicCRS', name,
  datum: {
    type: 'GeodeticReferenceFrame', name: 'World Geodetic System 1984',
    ellipsoid: { name: 'WGS 84', semi_major_axis: 6378137, inverse_flattening: 298.257223563 },
  },
  coordinate_system: {
    subtype: 'ellipsoidal',
    axis: [
      { name: 'Geodetic latitude', abbreviation: 'Lat', direction: 'north', unit: 'degree' },
      { name: 'Geodetic longitude', abbreviation: 'Lon', direction: 'east', unit: 'degree' },
    ],
  },
});
// A geographic system whose datum carries a grid list, read by GDAL's
// first reading and by the ESRI one.
const gridExtension = (grids) =>
  `GEOGCS["x",DATUM["d",SPHEROID["s",6378137,298],EXTENSION["PROJ4_GRIDS","${grids}"]],PRIMEM["G",0],` +
  'UNIT["degree",0.0174532925199433]]';
// PROJJSON of a system shifted by a grid file; `file` is the JSON text of
// its name, escapes and all.
const gridShiftedJson = (file) => JSON.stringify({
  type: 'BoundCRS', source_crs: geographicJson('x'), target_crs: geographicJson('WGS 84'),
  transformation: {
    name: 't', method: { name: 'NTv2', id: { authority: 'EPSG', code: 9615 } },
    parameters: [{ name: 'Latitude and longitude difference file', value: '@', id: { authority: 'EPSG', code: 8656 } }],
  },
}).replace('"@"', `"${file}"`);
// JSON of 2,000,000 keys that PROJ's reader refuses at its second byte.
const manyJsonKeys = '{,' + Array.from({ length: 2e6 }, (_, key) => `"k${key}":1`).join(',') + '}';
const transformationJson = JSON.stringify({
  type: 'Transformation', name: 't', source_crs: geographicJson('a'), target_crs: geographicJson('b'),
  method: { name: 'Geocentric translations (geog2D domain)', id: { authority: 'EPSG', code: 9603 } },
  parameters: ['X', 'Y', 'Z'].map((axis, index) => ({
    name: `${axis}-axis translation`, value: index, unit: 'metre', id: { authority: 'EPSG', code: 8605 + index },
  })),
});
// A geographic system of EPSG 6882 whose extent starts at a west longitude
// that PROJ 9.1 recurses on without end when it exports the system.
const bekaaValley = (west) =>
  'GEOGCRS["Bekaa Valley 1920",DATUM["Bekaa Valley 1920",ELLIPSOID["Clarke 1880 (RGS)",6378249.145,293.465,' +
  'LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,2],' +
  'AXIS["geodetic latitude (Lat)",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],' +
  'AXIS["geodetic longitude (Lon)",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],' +
  `USAGE[SCOPE["Topographic mapping."],AREA["Lebanon - onshore."],BBOX[33.06,${west},34.65,36.63]],ID["EPSG",6882]]`;
const bekaaValleyJson = (axes, west = 35.04) => JSON.stringify({
  type: 'GeographicCRS', name: 'Bekaa Valley 1920',
  datum: {
    type: 'GeodeticReferenceFrame', name: 'Bekaa Valley 1920',
    ellipsoid: { name: 'Clarke 1880 (RGS)', semi_major_axis: 6378249.145, inverse_flattening: 293.465 },
  },
  coordinate_system: {
    subtype: 'ellipsoidal',
    axis: Array.from({ length: axes }, (_, index) => geographicJson('').coordinate_system.axis[index % 2]),
  },
  scope: 'Topographic mapping.', area: 'Lebanon - onshore.',
  bbox: { south_latitude: 33.06, west_longitude: west, north_latitude: 34.65, east_longitude: 36.63 },
  id: { authority: 'EPSG', code: 6882 },
});
const navd88WithWest = (west) =>
  'VERTCRS["NAVD88 height",VDATUM["North American Vertical Datum 1988"],CS[vertical,1],' +
  'AXIS["gravity-related height (H)",up,LENGTHUNIT["metre",1]],' +
  `USAGE[SCOPE["Geodesy."],AREA["a"],BBOX[14.51,${west},86.46,-52.54]],ID["EPSG",5703]]`;
// A FIFO that PROJ finds by its name in a directory of its search path (its
// user directory), out of sight of the addon's checks: its reading blocks
// until the deadline.
const fifoInProjSearchPath = (files) => ({ XDG_DATA_HOME: `${files}/data_home` });
const gridInSearchPath = '+proj=longlat +datum=WGS84 +nadgrids=evilgrid.gsb';

// From GDAL's data directory up to the root, whatever the directory is.
const upToRoot = '../'.repeat(12);

const threw = (outcome) => assert.equal(outcome.threw, 'Error', JSON.stringify(outcome));
// An Error, from a _parse call that took less than `ms` milliseconds.
const threwWithin = (ms) => (outcome) => {
  threw(outcome);
  assert.ok(outcome.ms < ms, `${outcome.ms} ms`);
};
const returned = (expected) => (outcome) => {
  assert.ok(outcome.returned, JSON.stringify(outcome));
  for (const [key, value] of Object.entries(expected)) assert.equal(outcome.returned[key], value, key);
};
const notValid = returned({ valid: false });

// `input` is the definition, or a function of the directory holding the
// files made for the rows (`files`); `env` the child's own environment, a
// function of the same; `mode` where it is read (read_one.js).
const rows = [
  // A geographic system whose identifier names a geocentric CRS: the
  // identifier is dropped and the rest described.
  ...['EPSG","9001', 'EPSG","4978', 'IGNF","WGS84'].map((code) => ({
    what: `a GEOGCS whose AUTHORITY["${code}"] names a CRS of another kind`,
    input: customGeographic(`AUTHORITY["${code}"]`),
    expect: returned({ valid: true, is_geographic: true, auth: undefined, proj4: '+proj=longlat +a=6378000 +rf=298.3 +no_defs' }),
  })),
  { what: 'JSON nested 70,000 levels deep', input: deepJson(70000), expect: threw },
  { what: 'JSON nested 40,000 levels deep, on a worker thread', input: deepJson(40000), mode: 'worker', expect: threw },
  {
    what: 'a 1 MB unreadable text, quoted in the message only in part', input: 'x'.repeat(1 << 20),
    expect: (outcome) => { threw(outcome); assert.ok(outcome.messageLength < 2000, `${outcome.messageLength}`); },
  },
  // Files that are not regular files, by each way a definition names a file.
  { what: 'a FIFO by its name', input: (files) => `${files}/fifo`, expect: threw },
  { what: 'a FIFO after "ESRI::"', input: (files) => `ESRI::${files}/fifo`, expect: threw },
  { what: 'a FIFO read through /vsigzip/', input: (files) => `/vsigzip/${files}/fifo`, expect: threw },
  { what: 'a FIFO as a tar archive', input: (files) => `/vsitar/${files}/fifo/x.prj`, expect: threw },
  { what: 'a FIFO as a GDAL dictionary', input: (files) => `DICT:${upToRoot}${files}/fifo,1`, expect: threw },
  { what: 'a FIFO as a proj init file', input: (files) => `+proj=longlat +init=${files}/fifo:1`, expect: threw },
  { what: 'a FIFO as a datum grid', input: (files) => `+proj=longlat +datum=WGS84 +nadgrids=@null,${files}/fifo`, expect: threw },
  { what: 'a FIFO as a grid of hgridshift', input: (files) => `+proj=hgridshift +grids=${files}/fifo`, expect: threw },
  { what: 'a FIFO as a grid, named in a .prj file', input: (files) => `${files}/grid_in_fifo.prj`, expect: threw },
  { what: 'a FIFO as the grid file of a WKT transformation', input: (files) => gridShiftedCrs(`${files}/fifo`), expect: threw },
  // PROJ drops blanks and quotes after the "=" of a parameter.
  ...['+init= /dev/stdin:1', '+init="/proc/self/fd/0:1"', '+proj=longlat +datum=WGS84 +nadgrids= /dev/stdin',
    '+proj=hgridshift +grids=\t/dev/stdin', '+init= /proc/self/fd/4:1', '+init= /proc/self/fd/5:1'].map((input) => ({
    what: `a pipe after a blank or a quote: ${JSON.stringify(input)}`, input, expect: threw,
  })),
  { what: 'a FIFO as an init file after a blank, in a pipeline', input: (files) => `+proj=pipeline +step +init= ${files}/fifo:1`, expect: threw },
  // An archive named between braces, itself read through an archive reader.
  ...['/vsizip/{/vsigzip//dev/stdin}/a.prj', '/vsitar/{/vsigzip//proc/self/fd/0}/a.prj',
    '/vsizip/{/vsitar/{/vsigzip//dev/stdin}/b.tar}/a.prj'].map((input) => ({ what: input, input, expect: threw })),
  // WKT that only the ESRI reading takes.
  ...['/dev/stdin', '@null,/proc/self/fd/0'].map((grids) => ({
    what: `a WKT grid list "${grids}"`, input: gridExtension(grids), expect: threw,
  })),
  // A grid file's name in PROJJSON, as its JSON reader decodes it.
  ...[['"\\/" for "/"', (name) => name.replace(/\//g, '\\/')],
    ['"\\u002f" for "/"', (name) => name.replace(/\//g, '\\u002f')],
    ['"\\u0000" ending it', (name) => `${name}\\u0000.gsb`]].map(([how, escape]) => ({
    what: `a FIFO as the grid file of PROJJSON, written with ${how}`,
    input: (files) => gridShiftedJson(escape(`${files}/fifo`)), expect: threw,
  })),
  // Another process reading the definition has other descriptors.
  ...['/dev/fd/0', '/proc/thread-self/fd/0'].map((input) => ({
    what: `${input}, a regular .prj file`, input, stdin: 'prj', expect: threw,
  })),
  // Names found in linear time, each looked up once.
  { what: '"=a," 10,000 times', input: '=a,'.repeat(10000), expect: threwWithin(1000) },
  { what: 'a 99 KB file of "=a," named by its path', input: (files) => `${files}/equals`, expect: threwWithin(1000) },
  { what: 'a 1 MB proj4 string of grids named with "="', input: '+proj=longlat +nadgrids=' + 'a=b,'.repeat(1 << 18), expect: threwWithin(250) },
  { what: 'JSON of 2,000,000 keys', input: manyJsonKeys, expect: threwWithin(1000) },
  { what: '/dev/stdin, an open pipe', input: '/dev/stdin', expect: threw },
  { what: '/proc/self/fd/0, an open pipe', input: '/proc/self/fd/0', expect: threw },
  { what: '/proc/self/fd/4, a pipe of node\'s own', input: '/proc/self/fd/4', expect: threw },
  { what: 'a dictionary that is /dev/urandom', input: `DICT:${upToRoot}dev/urandom,1`, expect: threw },
  { what: 'a dictionary that is /dev/zero', input: `DICT:${upToRoot}dev/zero,1`, expect: threw },
  { what: 'a 3 GB dictionary without line ends', input: (files) => `DICT:${upToRoot}${files}/huge,1`, expect: threw },
  { what: '100 MiB of line ends', input: '\n'.repeat(100 << 20), expect: threw },
  // Reading a member of a gzipped tar archive writes no index file beside it.
  {
    what: 'a .prj file in a .tgz archive', input: (files) => `/vsitar/${files}/a.tgz/a.prj`,
    expect: returned({ proj4: '+proj=utm +zone=15 +datum=NAD83 +units=m +no_defs' }),
  },
  // Coordinate operations are not coordinate reference systems.
  { what: 'an init file entry that is a transformation', input: '+init=ITRF2014:ITRF2008', expect: notValid },
  { what: 'a PROJ pipeline', input: '+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad', expect: notValid },
  { what: 'an EPSG code followed by a projection', input: 'EPSG:4326 +proj=merc', expect: notValid },
  { what: 'PROJJSON of a transformation', input: transformationJson, expect: notValid },
  // Crashes of PROJ, in the reader process only.
  ...[360, 181, 1e30, 2 ** 31].map((west) => ({
    what: `a GEOGCRS whose extent starts at west longitude ${west}`, input: bekaaValley(west), expect: threw,
  })),
  { what: 'PROJJSON whose extent starts at west longitude 360', input: bekaaValleyJson(2, 360), expect: threw },
  {
    what: 'a VERTCRS whose extent starts at west longitude 1e20', input: navd88WithWest('99999999999999999999'),
    expect: threw,
  },
  // Memory: a definition longer than the addon takes is not copied whole.
  {
    what: 'an 80 MB PROJJSON with a million axes', input: bekaaValleyJson(1e6),
    expect: (outcome) => { threw(outcome); assert.ok(outcome.peakMemory < 512 * 1024 ** 2, `${outcome.peakMemory}`); },
  },
  // Hangs: the reader is ended at the deadline.
  {
    what: 'a grid that is a FIFO in PROJ\'s search path', input: gridInSearchPath, env: fifoInProjSearchPath,
    expect: threw,
  },
  { what: 'a GDAL dictionary that is a FIFO in the working directory', input: 'DICT:evil.wkt,1', expect: threw },
  {
    what: 'a hang on one worker thread while others read', input: gridInSearchPath, env: fifoInProjSearchPath,
    mode: 'workers',
    expect: (outcome) => {
      threw(outcome);
      for (const other of outcome.others) assert.ok(other < deadlineMs / 2, `others took ${outcome.others} ms`);
    },
  },
];

// The files the rows name, in a directory of their own that is checked for
// anything written.
function makeFiles(files) {
  execFileSync('mkfifo', [path.join(files, 'fifo')]);
  fs.mkdirSync(path.join(files, 'data_home', 'proj'), { recursive: true });
  execFileSync('mkfifo', [path.join(files, 'data_home', 'proj', 'evilgrid.gsb')]);
  fs.writeFileSync(path.join(files, 'grid_in_fifo.prj'), `+proj=longlat +datum=WGS84 +nadgrids=${files}/fifo\n`);
  fs.closeSync(fs.openSync(path.join(files, 'huge'), 'w'));
  fs.truncateSync(path.join(files, 'huge'), 3 * 1024 ** 3);
  fs.copyFileSync(path.join(__dirname, 'fixtures', 'nad83_utm_zone_15n.prj'), path.join(files, 'a.prj'));
  execFileSync('tar', ['-czf', path.join(files, 'a.tgz'), '-C', files, 'a.prj']);
  fs.rmSync(path.join(files, 'a.prj'));
  fs.writeFileSync(path.join(files, 'equals'), '=a,'.repeat(33000));
}

test('_parse ends each hostile definition in time, within memory, offline, writing nothing', async (t) => {
  const { address, connections, worker } = await startListener();
  t.after(() => worker.terminate());
  pointRemoteServicesAt(address);
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvek-hostile-'));
  t.after(() => fs.rmSync(directory, { recursive: true }));
  const files = path.join(directory, 'files');
  const cwd = path.join(directory, 'cwd');
  const inputs = path.join(directory, 'inputs');
  for (const made of [files, cwd, inputs]) fs.mkdirSync(made);
  makeFiles(files);
  execFileSync('mkfifo', [path.join(cwd, 'evil.wkt')]);
  const stdinFifo = path.join(directory, 'stdin');
  execFileSync('mkfifo', [stdinFifo]);

  const prj = path.join(__dirname, 'fixtures', 'nad83_utm_zone_15n.prj');
  for (const [index, { what, input, env = () => ({}), mode = 'main', stdin, expect }] of rows.entries()) {
    await t.test(what, async () => {
      const inputName = path.join(inputs, `${index}`);
      fs.writeFileSync(inputName, typeof input === 'function' ? input(files) : input);
      const before = { files: listing(files), cwd: listing(cwd), connections: Atomics.load(connections, 0) };
      const { code, signal, stderr, outcome } =
        await readInChild(inputName, { cwd, stdinFifo, stdinFile: stdin && prj, mode, env: env(files) });
      assert.equal(signal, null, `ended by ${signal} (SIGKILL: over ${timeLimitMs} ms)\n${stderr}`);
      assert.equal(code, 0, stderr);
      const { ms, afterwards, held, spawned, ...rest } = outcome;
      assert.ok(rest.peakMemory < peakMemoryLimit, `peak memory ${rest.peakMemory} bytes`);
      assert.ok(ms < deadlineMs + marginMs, `${ms} ms`);
      expect({ ...rest, ms });
      assert.equal(afterwards, 4326, 'EPSG:4326 read afterwards');
      // The main thread's reader lives on; a worker's ends with the worker.
      const live = mode === 'main' ? 1 : 0;
      assert.deepEqual(
        { sockets: held.after.sockets, children: held.after.children.length },
        { sockets: held.before.sockets + live, children: held.before.children.length + live },
        'sockets and children left');
      assert.ok(!held.after.children.includes('Z'), `zombie children: ${held.after.children}`);
      assert.equal(spawned, 0, 'a program run afterwards');
      assert.equal(Atomics.load(connections, 0), before.connections, 'connections made to the listener');
      assert.deepEqual({ files: listing(files), cwd: listing(cwd) }, { files: before.files, cwd: before.cwd },
        'files written');
    });
  }

  // Worker threads reading at once, with PROJ's network on in the
  // environment: none reaches the network.
  await t.test('reads on several threads at once', async () => {
    const before = Atomics.load(connections, 0);
    const threads = Array.from({ length: 6 }, (_, thread) => new Worker(`
      const { workerData: { addon, thread } } = require('node:worker_threads');
      const tolvek = require(addon);
      for (let call = 0; call < 15; ++call) {
        try { tolvek._parse(\`+proj=longlat +init=missing_\${thread}_\${call}:1\`); } catch (error) {}
        tolvek._parse('EPSG:4326');
      }
    `, { eval: true, workerData: { addon: process.env.TOLVEK_ADDON, thread } }));
    await Promise.all(threads.map((thread) => new Promise((resolve, reject) => {
      thread.once('error', reject);
      thread.once('exit', resolve);
    })));
    assert.equal(Atomics.load(connections, 0), before, 'connections made to the listener');
    assert.equal(tolvek._parse('EPSG:4326').srid, 4326);
  });
});
