// Runs one SQL statement with DuckDB (both cores) and prints its rows as JSON
// lines: the DuckDB side of bench/stat/run.
//   node duckdb.mjs "SELECT count(*) FROM read_ndjson('f.ndjson')"
import { DuckDBInstance } from '@duckdb/node-api';

const sql = process.argv[2];
const instance = await DuckDBInstance.create(':memory:');
const conn = await instance.connect();
const reader = await conn.runAndReadAll(sql);
for (const row of reader.getRowObjectsJson()) process.stdout.write(JSON.stringify(row) + '\n');
