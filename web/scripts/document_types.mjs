// Writes the client's types of the session document from the JSON Schema the server's
// document is checked against, so that a member renamed on one side stops the other
// side's build. With --check it writes nothing and fails when the file is stale.
// Usage: node scripts/document_types.mjs [--check]
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const schemaPath = path.resolve(webDir, '..', 'src', 'session', 'session_document.schema.json');
export const typesPath = path.join(webDir, 'src', 'documents', 'session_document.ts');

const SCALARS = { string: 'string', number: 'number', integer: 'number', boolean: 'boolean', null: 'null' };

function fail(message) {
  throw new Error(`session document schema: ${message}`);
}

function literal(value) {
  return value === null ? 'null' : JSON.stringify(value);
}

function refName(ref) {
  const match = /^#\/\$defs\/([A-Za-z][A-Za-z0-9]*)$/.exec(ref);
  if (!match) fail(`unsupported reference ${ref}`);
  return match[1];
}

function union(parts) {
  return [...new Set(parts)].join(' | ');
}

function comment(schema, indent) {
  if (typeof schema.description !== 'string') return '';
  return `${indent}/** ${schema.description} */\n`;
}

/** The TypeScript type of one schema, for the subset of JSON Schema the document uses. */
function typeOf(schema, indent, where) {
  if (schema.$ref !== undefined) return refName(schema.$ref);
  if (schema.const !== undefined) return literal(schema.const);
  if (schema.enum !== undefined) return union(schema.enum.map(literal));
  const variants = schema.oneOf ?? schema.anyOf;
  if (variants !== undefined) return union(variants.map((variant, index) => typeOf(variant, indent, `${where}/${index}`)));
  const types = Array.isArray(schema.type) ? schema.type : [schema.type];
  return union(
    types.map((type) => {
      if (type === 'object') return objectType(schema, indent, where);
      if (type === 'array') {
        if (schema.items === undefined) fail(`${where} is an array without items`);
        const item = typeOf(schema.items, indent, `${where}/items`);
        return /[ |]/.test(item) ? `Array<${item}>` : `${item}[]`;
      }
      if (SCALARS[type] === undefined) fail(`${where} has the unsupported type ${String(type)}`);
      return SCALARS[type];
    }),
  );
}

function objectType(schema, indent, where) {
  const properties = schema.properties ?? {};
  const extra = schema.additionalProperties;
  const names = Object.keys(properties);
  if (names.length === 0) {
    if (typeof extra !== 'object') fail(`${where} is an object without members`);
    return `Record<string, ${typeOf(extra, indent, `${where}/additionalProperties`)}>`;
  }
  // A document object is either closed or a map; a mix would need an index signature.
  if (extra !== false) fail(`${where} must say additionalProperties: false`);
  const required = new Set(schema.required ?? []);
  for (const name of required) if (!(name in properties)) fail(`${where} requires ${name}, which it does not describe`);
  const inner = `${indent}  `;
  const members = names.map((name) => {
    const optional = required.has(name) ? '' : '?';
    return `${comment(properties[name], inner)}${inner}${name}${optional}: ${typeOf(properties[name], inner, `${where}/${name}`)};\n`;
  });
  return `{\n${members.join('')}${indent}}`;
}

/** The module text for a schema: one exported type per definition, in the schema's order. */
export function documentTypes(schema, source = 'the session document schema') {
  if (schema.$defs === undefined) fail('no $defs');
  const header = [
    `// Generated from ${source} by scripts/document_types.mjs: edit the schema and run`,
    '// `npm run types`, never this file.',
    '',
  ].join('\n');
  const types = Object.entries(schema.$defs).map(
    ([name, definition]) => `${comment(definition, '')}export type ${name} = ${typeOf(definition, '', `#/$defs/${name}`)};\n`,
  );
  return `${header}\n${types.join('\n')}`;
}

function main(argv) {
  const schema = JSON.parse(readFileSync(schemaPath, 'utf8'));
  const text = documentTypes(schema, 'src/session/session_document.schema.json');
  if (argv.includes('--check')) {
    let current = '';
    try {
      current = readFileSync(typesPath, 'utf8');
    } catch {
      // A missing file is stale like any other.
    }
    if (current !== text) {
      console.error(`${path.relative(webDir, typesPath)} is not what the schema gives; run \`npm run types\`.`);
      process.exitCode = 1;
    }
    return;
  }
  writeFileSync(typesPath, text);
}

if (process.argv[1] !== undefined && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main(process.argv.slice(2));
