// The session document of the real server held to the schema the client's types are
// generated from: a Claude Code turn with text, a command, an edit with its diff, a
// queued message with an image and a permission request, played by the fake agent.
// The agents send some values as whatever JSON they like (a permission request's reason
// as an object or a number, Codex's effort as an object): the document keeps the types
// of its schema all the same.
// Every patch operation must name members the schema knows and carry a value of their
// type, and every whole document a subscription brings must match the schema exactly,
// so a member renamed in the server fails here, and one renamed in the schema fails the
// client's type check.
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import Ajv2020 from 'ajv/dist/2020.js';
import { assert, check, runAlone, webDir } from './check_runner.mjs';
import { turnRecords } from './claude_session.mjs';
import { claudeScenario, openRpc, patchOperations, seen, startRealSession } from './real_server_session.mjs';

const schemaPath = path.resolve(webDir, '..', 'src', 'session', 'session_document.schema.json');
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

/** Checks documents and patch operations against the schema. */
export function documentChecker(schema) {
  const ajv = new Ajv2020({ allErrors: true, strict: true, discriminator: true });
  ajv.addSchema(schema);
  const compiled = new Map();
  const validatorOf = (pointer) => {
    if (!compiled.has(pointer)) compiled.set(pointer, ajv.compile({ $ref: `${schema.$id}#${pointer}` }));
    return compiled.get(pointer);
  };
  const at = (pointer) => pointer.split('/').slice(1).reduce((node, token) => node[token.replace(/~1/g, '/').replace(/~0/g, '~')], schema);
  const escape = (token) => token.replace(/~/g, '~0').replace(/\//g, '~1');

  const variantsOf = (pointer) => {
    const node = at(pointer);
    const key = node.oneOf !== undefined ? 'oneOf' : 'anyOf';
    return (node[key] ?? []).map((_, index) => `${pointer}/${key}/${index}`);
  };
  // The schemas a value may match, with references and alternatives opened; a union
  // told apart by a member stays whole, so that its errors come from the one that applies.
  const expand = (pointer) => {
    const node = at(pointer);
    if (node.$ref !== undefined) return expand(node.$ref.slice(1));
    if (node.discriminator === undefined && (node.oneOf ?? node.anyOf) !== undefined) return variantsOf(pointer).flatMap(expand);
    return [pointer];
  };
  const step = (pointer, segment) => {
    const node = at(pointer);
    if (node.discriminator !== undefined) return variantsOf(pointer).flatMap(expand).flatMap((variant) => step(variant, segment));
    const types = Array.isArray(node.type) ? node.type : [node.type];
    if (types.includes('object')) {
      if (node.properties !== undefined && Object.hasOwn(node.properties, segment)) return [`${pointer}/properties/${escape(segment)}`];
      if (typeof node.additionalProperties === 'object') return [`${pointer}/additionalProperties`];
    }
    if (types.includes('array') && /^(-|0|[1-9][0-9]*)$/.test(segment)) return [`${pointer}/items`];
    return [];
  };
  // One line per place and fault, naming the member: a renamed member shows as one
  // unknown and one missing member, however many alternatives the place has.
  const errorsOf = (validate) => {
    const lines = validate.errors.map(({ instancePath, message, params }) => {
      const member = params.additionalProperty ?? params.missingProperty;
      return `${instancePath || '/'} ${message}${member === undefined ? '' : ` (${member})`}`;
    });
    const distinct = [...new Set(lines)];
    return distinct.slice(0, 6).join('; ') + (distinct.length > 6 ? `; and ${distinct.length - 6} more` : '');
  };

  return {
    /** Undefined when the document matches the schema, else why not. */
    documentError(document) {
      const validate = validatorOf('');
      return validate(document) ? undefined : errorsOf(validate);
    },
    /** Undefined when the operation's path and value fit the schema, else why not. */
    operationError(operation) {
      const segments = operation.path === '' ? [] : operation.path.split('/').slice(1).map((token) => token.replace(/~1/g, '/').replace(/~0/g, '~'));
      let places = expand('');
      for (const segment of segments) {
        places = places.flatMap((pointer) => step(pointer, segment)).flatMap(expand);
        if (places.length === 0) return `${operation.op} ${operation.path}: the schema has no member ${JSON.stringify(segment)} there`;
      }
      if (operation.op === 'remove') return undefined;
      const value = operation.op === 'append' ? String(operation.value) : operation.value;
      if (operation.op === 'append' && typeof operation.value !== 'string') return `append ${operation.path}: a value that is no string`;
      const reasons = [];
      for (const pointer of places) {
        const validate = validatorOf(pointer);
        if (validate(value)) return undefined;
        reasons.push(errorsOf(validate));
      }
      return `${operation.op} ${operation.path}: ${reasons.join(' | ')}`;
    },
  };
}

/** The whole document a fresh subscription to the session brings. */
async function subscribedDocument(url, sessionId) {
  const rpc = openRpc(url);
  try {
    await rpc.call('session.subscribe', { session_id: sessionId });
    const first = await seen(() => patchOperations(rpc.notifications).find((operation) => operation.path === ''), 'the whole document');
    return first.value;
  } finally {
    rpc.close();
  }
}

/**
 * Plays a turn through the session: a queued message with an image whose answer asks
 * for approval, which is given. Returns every patch operation the watcher saw and the
 * whole documents of two later subscriptions, one while the tool waits.
 */
async function playApprovedTurn({ rpc, sessionId, url }) {
  await rpc.call('session.queue_message', { session_id: sessionId, text: 'Look at this.', images: [{ name: 'dot.png', src: PIXEL }] });
  await seen(
    () => patchOperations(rpc.notifications).some((operation) => JSON.stringify(operation.value ?? null).includes('"needs_approval":true')),
    'a tool message awaiting approval',
  );
  const waiting = await subscribedDocument(url, sessionId);
  const threadId = Object.keys(waiting.threads).find((id) => waiting.threads[id].messages.some((message) => message.needs_approval === true));
  assert(threadId !== undefined, 'the subscribed document holds no tool awaiting approval');
  const asking = waiting.threads[threadId].messages.find((message) => message.needs_approval === true);
  await rpc.call('session.tool_respond', { session_id: sessionId, thread_id: threadId, message_id: asking.id, allow: true });
  await seen(
    () => patchOperations(rpc.notifications).some((operation) => operation.path.endsWith('/needs_approval') && operation.value === false),
    'the answered tool no longer waiting',
  );
  return { operations: patchOperations(rpc.notifications), documents: [waiting, await subscribedDocument(url, sessionId)] };
}

// Claude Code plays a recorded turn (text, a command, an edit with its diff) right after
// its handshake, then asks before running a command, with a reason that is an object;
// Codex opens its thread with an effort that is an object and asks before running a
// command, with a reason that is a number.
const AGENTS = [
  {
    agent: 'claude-code',
    scenario: () => {
      const [handshake, serve] = claudeScenario([], { prompt_plays: [{ ask: true, reason: { rule: 'Bash', text: 'Runs a command' } }] });
      return [handshake, ...turnRecords(tmpdir()).map((record) => ({ send_in_conversation: record })), serve];
    },
    ready: '"Done."',
    signs: ['"type":"tool"', '"before_text"', '"images":[{"name":"dot.png"', '"sent":', '"description":', '"needs_approval":true'],
  },
  {
    agent: 'codex',
    scenario: () => [
      {
        serve: {
          prompt_plays: [{ ask: true, reason: 7 }],
          codex_thread_id: 'document-thread',
          codex_thread_settings: { reasoningEffort: { level: 'medium' } },
        },
      },
    ],
    // Queued while the conversation opens, the message goes once Codex is ready.
    ready: undefined,
    signs: ['"type":"tool"', '"images":[{"name":"dot.png"', '"sent":', '"needs_approval":true'],
  },
];

export async function runRealServerDocumentChecks({ binary }) {
  const schema = JSON.parse(readFileSync(schemaPath, 'utf8'));
  const checker = documentChecker(schema);
  for (const { agent, scenario, ready, signs } of AGENTS) {
    const session = await startRealSession({ binary, scenario: scenario(), name: `document-${agent}`, agent });
    try {
      await check(`real server, ${agent}: every patch and every whole document match the document schema, member by member`, async () => {
        if (ready !== undefined) await seen(() => JSON.stringify(patchOperations(session.rpc.notifications)).includes(ready), 'the session ready');
        const { operations, documents } = await playApprovedTurn(session);
        // What was held to the schema: no check passes for want of content.
        const texts = JSON.stringify([operations, documents]);
        for (const sign of signs) assert(texts.includes(sign), `the session never showed ${sign}`);
        const failures = [...operations.map((operation) => checker.operationError(operation)), ...documents.map((document) => checker.documentError(document))];
        const departures = failures.filter((failure) => failure !== undefined);
        assert(departures.length === 0, `${departures.length} departures from the schema:\n${departures.slice(0, 10).join('\n')}`);
        console.log(`     ${operations.length} patch operations and ${documents.length} whole documents matched the schema`);

        // The check tells a renamed member from the real one, in a document and in a patch.
        const renamed = structuredClone(documents[1]);
        const tool = Object.values(renamed.threads).flatMap((thread) => thread.messages).find((message) => message.type === 'tool');
        tool.awaits_approval = tool.needs_approval;
        delete tool.needs_approval;
        assert(checker.documentError(renamed)?.includes('(awaits_approval)'), 'a document with a renamed tool member passed');
        const renamedPath = { op: 'replace', path: `/threads/${renamed.main_thread_id}/messages/0/awaits_approval`, value: true };
        assert(checker.operationError(renamedPath)?.includes('no member "awaits_approval"'), 'a patch of a renamed member passed');
      });
    } finally {
      await session.close();
    }
  }
}

await runAlone(import.meta.url, () => runRealServerDocumentChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
