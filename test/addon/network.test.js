'use strict';
// No definition makes _parse open a network connection, while local file
// names still read. A listener on the loopback address counts connections,
// and GDAL's and PROJ's remote services are pointed at it before GDAL is
// first used, so that a reading that reaches for the network lands there
// instead of leaving the machine.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const { tolvek, assertUnreadable, startListener, pointRemoteServicesAt } = require('./addon');

test('_parse opens no network connection, whatever the definition names', async (t) => {
  const { address, connections, worker } = await startListener();
  t.after(() => worker.terminate());
  pointRemoteServicesAt(address);

  // A .prj file, and the same file in each kind of archive GDAL reads.
  const fixtures = path.join(__dirname, 'fixtures');
  const prjBaseName = 'nad83_utm_zone_15n.prj';
  const prjName = path.join(fixtures, prjBaseName);
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvek-'));
  t.after(() => fs.rmSync(directory, { recursive: true }));
  const gzipName = path.join(directory, `${prjBaseName}.gz`);
  fs.writeFileSync(gzipName, zlib.gzipSync(fs.readFileSync(prjName)));
  const tarName = path.join(directory, 'nad83_utm_zone_15n.tar');
  execFileSync('tar', ['-cf', tarName, '-C', fixtures, prjBaseName]);
  const zipName = path.join(fixtures, 'nad83_utm_zone_15n.zip');

  // A URL of its own for each reading: GDAL remembers a URL it could not
  // open and does not ask again.
  const url = (name) => `http://${address}/${name}`;
  const refused = [
    url('x.prj'),
    `HTTPS://${address}/secure.prj`,
    `ESRI::${url('esri.prj')}`,
    `/vsicurl/${url('curl.prj')}`,
    `/vsicurl?url=${url('curl_query.prj')}`,
    `/vsicurl_streaming/${url('curl_streaming.prj')}`,
    '/vsis3/bucket/x.prj',
    '/vsis3_streaming/bucket/x.prj',
    '/vsigs/bucket/x.prj',
    '/vsiaz/container/x.prj',
    '/vsiadls/container/x.prj',
    '/vsioss/bucket/x.prj',
    '/vsiswift/container/x.prj',
    `/vsiwebhdfs/${url('webhdfs/v1/x.prj')}`,
    // Local readers of what a network reader fetches.
    `/vsizip//vsicurl/${url('x.zip')}/x.prj`,
    `/vsigzip//vsicurl/${url('x.prj.gz')}`,
    `/vsitar//vsicurl/${url('x.tar')}/x.prj`,
    `/vsisubfile/0_1000,/vsicurl/${url('part.prj')}`,
    // proj4 init files: one at a URL, one PROJ lacks and would fetch.
    `+init=${url('epsg')}:4326`,
    '+proj=longlat +init=no_such_init_file:4326',
  ];
  const utm15nProj4 = '+proj=utm +zone=15 +datum=NAD83 +units=m +no_defs';
  const read = [
    { what: 'a local .prj file name', input: prjName, proj4: utm15nProj4 },
    { what: 'a .prj file in a local zip archive', input: `/vsizip/${zipName}/${prjBaseName}`, proj4: utm15nProj4 },
    { what: 'a gzipped local .prj file', input: `/vsigzip/${gzipName}`, proj4: utm15nProj4 },
    { what: 'a .prj file in a local tar archive', input: `/vsitar/${tarName}/${prjBaseName}`, proj4: utm15nProj4 },
    {
      what: 'a CRS URL that GDAL reads itself', input: 'http://www.opengis.net/def/crs/EPSG/0/4326',
      proj4: '+proj=longlat +datum=WGS84 +no_defs',
    },
  ];

  for (const input of refused) {
    await t.test(`refuses ${input}`, () => {
      const before = Atomics.load(connections, 0);
      assertUnreadable(input);
      assert.equal(Atomics.load(connections, 0), before, 'connections made to the listener');
    });
  }
  for (const { what, input, proj4 } of read) {
    await t.test(`reads ${what}`, () => {
      const before = Atomics.load(connections, 0);
      assert.equal(tolvek._parse(input).proj4, proj4);
      assert.equal(Atomics.load(connections, 0), before, 'connections made to the listener');
    });
  }
});
