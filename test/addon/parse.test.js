'use strict';
// What _parse makes of each form of definition, and what the addon exports.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tolvek, assertUnreadable } = require('./addon');

const fixture = (name) => path.join(__dirname, 'fixtures', name);
const prjName = fixture('nad83_utm_zone_15n.prj');
const prjText = fs.readFileSync(prjName, 'utf8');
// Old-style ESRI keyword files, as ArcInfo writes them ("Projection    UTM"),
// and the same UTM lines each in double quotes.
const utm15nKeywords = fs.readFileSync(fixture('nad83_utm_zone_15n_keywords.prj'), 'utf8');
const wgs84Keywords = fs.readFileSync(fixture('wgs84_geographic_keywords.prj'), 'utf8');
const quotedKeywords = fs.readFileSync(fixture('old_style_keywords.prj'), 'utf8');

const resultKeys = ['input', 'proj4', 'srid', 'auth', 'pretty_wkt', 'esri', 'name', 'valid', 'is_geographic'];

// Every successful result lists its nine keys in one order, undefined ones included.
function parse(text) {
  const result = tolvek._parse(text);
  assert.deepEqual(Object.keys(result), resultKeys);
  return result;
}

function described(result) {
  const { input, pretty_wkt, ...rest } = result;
  return rest;
}

const wgs84 = {
  proj4: '+proj=longlat +datum=WGS84 +no_defs',
  srid: 4326, auth: 'EPSG', esri: false, name: 'WGS 84', valid: true, is_geographic: true,
};
const utm15nProj4 = '+proj=utm +zone=15 +datum=NAD83 +units=m +no_defs';
const utm15nWkt =
  'PROJCS["NAD83 / UTM zone 15N",GEOGCS["NAD83",DATUM["North_American_Datum_1983",' +
  'SPHEROID["GRS 1980",6378137,298.257222101,AUTHORITY["EPSG","7019"]],AUTHORITY["EPSG","6269"]],' +
  'PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],' +
  'AUTHORITY["EPSG","4269"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],' +
  'PARAMETER["central_meridian",-93],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],' +
  'PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],' +
  'AXIS["Northing",NORTH],AUTHORITY["EPSG","26915"]]';
const prjDescription = {
  proj4: utm15nProj4, srid: undefined, auth: undefined, esri: false,
  name: 'NAD83 / UTM zone 15N', valid: true, is_geographic: false,
};
const utm15nFromKeywords = {
  proj4: utm15nProj4, srid: 26915, auth: 'EPSG', esri: true, name: 'unnamed', valid: true, is_geographic: false,
};
// Definitions GDAL reads but cannot export to proj4 and does not validate.
const unexportable = { proj4: undefined, srid: undefined, auth: undefined, esri: false, valid: false, is_geographic: false };
const geographicWkt =
  'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],' +
  'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]';
const geocentricWkt =
  'GEOCCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],' +
  'PRIMEM["Greenwich",0],UNIT["metre",1]]';

const definitions = [
  { what: 'an EPSG code of a geographic system', input: 'EPSG:4326', root: 'GEOGCS', expected: wgs84 },
  {
    what: 'an EPSG code of a projected system (codes from PROJCS, not its GEOGCS)',
    input: 'EPSG:3857', root: 'PROJCS',
    expected: {
      proj4: '+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null +wktext +no_defs',
      srid: 3857, auth: 'EPSG', esri: false, name: 'WGS 84 / Pseudo-Mercator', valid: true, is_geographic: false,
    },
  },
  {
    what: 'a proj4 string', input: '+proj=merc +ellps=WGS84', root: 'PROJCS',
    expected: {
      proj4: '+proj=merc +lon_0=0 +k=1 +x_0=0 +y_0=0 +ellps=WGS84 +units=m +no_defs',
      srid: undefined, auth: undefined, esri: false, name: 'unknown', valid: true, is_geographic: false,
    },
  },
  {
    what: 'a WKT string', input: utm15nWkt, root: 'PROJCS',
    expected: { ...prjDescription, srid: 26915, auth: 'EPSG' },
  },
  { what: 'the text of a .prj file', input: prjText, root: 'PROJCS', expected: prjDescription },
  { what: 'the name of a file holding WKT', input: prjName, root: 'PROJCS', expected: prjDescription },
  {
    what: 'a text starting with "ESRI::"', input: 'ESRI::' + prjText, root: 'PROJCS',
    expected: { ...prjDescription, esri: true },
  },
  { what: 'the same text starting with "esri::"', input: 'esri::' + prjText, root: 'PROJCS', expected: prjDescription },
  {
    what: 'old-style ESRI keyword lines, read by the ESRI fallback only', input: utm15nKeywords, root: 'PROJCS',
    expected: utm15nFromKeywords,
  },
  {
    what: 'the same keyword lines with CR LF line ends', input: utm15nKeywords.replace(/\n/g, '\r\n'), root: 'PROJCS',
    expected: utm15nFromKeywords,
  },
  {
    what: 'the same keyword lines, each in double quotes', input: quotedKeywords, root: 'PROJCS',
    expected: utm15nFromKeywords,
  },
  {
    what: 'keyword lines of a geographic system', input: wgs84Keywords, root: 'GEOGCS',
    expected: { ...wgs84, esri: true },
  },
  {
    what: 'a local system, which has no proj4 form and does not validate',
    input: 'LOCAL_CS["arbitrary",UNIT["metre",1]]', root: 'LOCAL_CS',
    expected: { ...unexportable, name: undefined },
  },
  {
    what: 'a projected system with an unknown projection',
    input: `PROJCS["x",${geographicWkt},PROJECTION["Foo_Bar"],UNIT["metre",1]]`, root: 'PROJCS',
    expected: { ...unexportable, name: 'x' },
  },
  {
    what: 'a definition whose root is neither GEOGCS nor PROJCS', input: geocentricWkt, root: 'GEOCCS',
    expected: {
      proj4: '+proj=geocent +datum=WGS84 +units=m +no_defs',
      srid: undefined, auth: undefined, esri: false, name: undefined, valid: true, is_geographic: false,
    },
  },
  { what: 'a text with a NUL, read up to it', input: 'EPSG:4326\0EPSG:3857', root: 'GEOGCS', expected: wgs84 },
];

test('_parse describes each form of definition', async (t) => {
  for (const { what, input, root, expected } of definitions) {
    await t.test(what, () => {
      const result = parse(input);
      assert.equal(result.input, input);
      assert.deepEqual(described(result), expected);
      // Pretty-printed: one node per line, children indented.
      assert.ok(result.pretty_wkt.startsWith(root + '['), result.pretty_wkt);
      assert.match(result.pretty_wkt, /,\n {4}[A-Z]+\[/);
    });
  }
});

test('pretty_wkt is indented and keeps every node (not simplified)', () => {
  assert.equal(parse('EPSG:4326').pretty_wkt, [
    'GEOGCS["WGS 84",',
    '    DATUM["WGS_1984",',
    '        SPHEROID["WGS 84",6378137,298.257223563,',
    '            AUTHORITY["EPSG","7030"]],',
    '        AUTHORITY["EPSG","6326"]],',
    '    PRIMEM["Greenwich",0,',
    '        AUTHORITY["EPSG","8901"]],',
    '    UNIT["degree",0.0174532925199433,',
    '        AUTHORITY["EPSG","9122"]],',
    '    AXIS["Latitude",NORTH],',
    '    AXIS["Longitude",EAST],',
    '    AUTHORITY["EPSG","4326"]]',
  ].join('\n'));
});

test('_parse reads the authority code as a decimal int', async (t) => {
  const withCode = (code) =>
    'GEOGCS["x",DATUM["d",SPHEROID["s",6378137,298.257223563]],PRIMEM["Greenwich",0],' +
    `UNIT["degree",0.0174532925199433],AUTHORITY["FOO","${code}"]]`;
  for (const [code, srid] of [['4326', 4326], ['12x', 12], ['abc', 0], ['99999999999', undefined]]) {
    await t.test(`code "${code}"`, () => {
      const result = parse(withCode(code));
      assert.equal(result.auth, 'FOO');
      assert.equal(result.srid, srid);
    });
  }
});

test('_parse throws a TypeError unless called with exactly one string', async (t) => {
  const message =
    'first argument must be tolvek string in any form readable by OGR, like WKT (.prj file) or a proj4 string';
  for (const args of [[], ['EPSG:4326', 'EPSG:3857'], [4326]]) {
    await t.test(JSON.stringify(args), () => {
      assert.throws(() => tolvek._parse(...args), (error) => {
        assert.ok(error instanceof TypeError);
        assert.equal(error.message, message);
        return true;
      });
    });
  }
});

test('_parse throws an Error quoting a text that no reading takes', async (t) => {
  const cases = [
    ['not a spatial reference', 'not a spatial reference'],
    ['', ''],
    ['nonsense\0EPSG:4326', 'nonsense'],
  ];
  for (const [input, quoted] of cases) {
    await t.test(JSON.stringify(input), () => assertUnreadable(input, quoted));
  }
});

test('the addon exports _parse, the node version of its headers and the running engine version', () => {
  assert.deepEqual(Object.keys(tolvek), ['_parse', 'versions']);
  assert.equal(typeof tolvek._parse, 'function');
  // The build reads that version from the node_version.h it compiles the addon with.
  const headersVersion = process.env.TOLVEK_NODE_HEADERS_VERSION;
  assert.match(headersVersion ?? '', /^\d+\.\d+\.\d+$/, 'TOLVEK_NODE_HEADERS_VERSION must be set by the build');
  assert.deepEqual(tolvek.versions, { node: headersVersion, v8: process.versions.v8 });
});
