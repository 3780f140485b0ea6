#!/usr/bin/env node
// Fails when README.md or docs/architecture.md names, in backticks, a file, a
// folder, a function, a type or a constant that the repository no longer has:
// a newcomer follows those names with one grep, and a renamed function must
// not leave the map pointing at nothing.
//
// A name is found when it occurs in a tracked file's text, or is a tracked
// path (whole, or the end of one), or a folder of tracked files. Names with a
// placeholder (`translate_<dialect>_message`, `codex_*`) must match at least
// one identifier or file. Words with spaces, `name=value` examples, command
// flags, environment variables and paths outside the repository (or the build
// trees it makes) are examples, not names, and are left alone.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const documents = ['README.md', 'docs/architecture.md'];
const madeByBuilds = /^(build[^/]*|\.tools|web\/test-results|web\/dist)(\/|$)/;

const tracked = execFileSync('git', ['ls-files', '-z'], { cwd: root, encoding: 'utf8' })
  .split('\0')
  .filter((file) => file !== '' && !file.includes('node_modules/') && !documents.includes(file));
const folders = new Set();
for (const file of tracked) {
  for (let at = file.indexOf('/'); at !== -1; at = file.indexOf('/', at + 1)) folders.add(file.slice(0, at));
}
const sources = tracked.filter((file) => /\.(c|cc|cpp|hpp|h|ts|tsx|mjs|js|sh|cmake|txt|json|py|css)$/.test(file));
const corpus = sources.map((file) => readFileSync(path.join(root, file), 'utf8')).join('\n');
const identifiers = new Set(corpus.match(/[A-Za-z_][A-Za-z0-9_]*/g));

function isExample(name) {
  return /\s|=/.test(name) || /^[-$~]/.test(name) || name.startsWith('/') || madeByBuilds.test(name);
}

function isPath(name) {
  const bare = name.replace(/\/$/, '');
  if (folders.has(bare) || tracked.includes(bare)) return true;
  return tracked.some((file) => file.endsWith('/' + bare)) || [...folders].some((folder) => folder.endsWith('/' + bare));
}

function matchesPattern(name) {
  const source = name
    .split(/(<[a-z]+>|\*)/)
    .map((part) => (part === '*' || /^<[a-z]+>$/.test(part) ? '[A-Za-z0-9_]+' : part.replace(/[.+?^${}()|[\]\\]/g, '\\$&')))
    .join('');
  const pattern = new RegExp(`^${source}$`);
  return [...identifiers].some((word) => pattern.test(word)) || tracked.some((file) => pattern.test(path.basename(file)));
}

function found(name) {
  if (corpus.includes(name) || isPath(name)) return true;
  if (/<[a-z]+>|\*/.test(name)) return matchesPattern(name);
  // A member named with its type: the member is what the code spells.
  const member = /^[A-Za-z_]\w*::([A-Za-z_]\w*)$/.exec(name);
  return member !== null && identifiers.has(member[1]);
}

let missing = 0;
for (const document of documents) {
  const lines = readFileSync(path.join(root, document), 'utf8').split('\n');
  lines.forEach((line, index) => {
    for (const [, quoted] of line.matchAll(/`([^`]+)`/g)) {
      const name = quoted.replace(/\(\)$/, '');
      if (isExample(name) || found(name)) continue;
      console.log(`${document}:${index + 1}: \`${quoted}\` names nothing in the repository.`);
      missing += 1;
    }
  });
}
if (missing === 0) console.log('Every name the docs give exists.');
process.exit(missing === 0 ? 0 : 1);
