#!/usr/bin/env node
// Runs the page's browser tests with node's test runner, one file at a time.
// Exits 77 (a skip for CTest) when the browser or the npm packages are missing.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const chromium = process.env.KELMORA_CHROMIUM || "/usr/bin/chromium";
if (!existsSync(chromium)) {
  console.log(`page tests skipped: no browser at ${chromium}`);
  process.exit(77);
}
if (!existsSync(path.join(here, "node_modules", "playwright-core"))) {
  console.log("page tests skipped: run `npm ci` in tests/page first (scripts/test does)");
  process.exit(77);
}
const files = readdirSync(path.join(here, "tests"))
  .filter((name) => name.endsWith(".test.mjs"))
  .sort()
  .map((name) => path.join("tests", name));
const result = spawnSync(
  process.execPath,
  ["--test", "--test-concurrency=1", "--test-timeout=180000", ...process.argv.slice(2), ...files],
  { cwd: here, stdio: "inherit", env: { ...process.env, KELMORA_CHROMIUM: chromium } },
);
process.exit(result.status ?? 1);
