// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  contextUsage,
  formatTokenCount,
  matchingCommands,
  modelLabel,
  pendingCommandValue,
  typedCommandWord,
} from '../../src/composer/composer_text';
import type { SessionRecord } from '../../src/documents/session_patch';
import { queueEntry, sessionRecord } from './helpers/documents';

function sessionWithQueue(texts: string[]): SessionRecord {
  return sessionRecord({ id: 'codex/1', agent: 'codex', queue: texts.map((text, index) => queueEntry(`q${index}`, text)) });
}

describe('composer texts', () => {
  it.each([
    ['gpt-5-codex', 'GPT 5 Codex'],
    ['high', 'High'],
    ['claude_opus  4', 'Claude Opus 4'],
    ['OPENAI', 'OpenAI'],
    ['--xai--grok-', 'xAI Grok'],
    ['', ''],
  ])('modelLabel(%j) reads %j', (id, label) => expect(modelLabel(id)).toBe(label));

  it.each([
    [0, '0K'],
    [1_499, '1K'],
    [1_500, '2K'],
    [999_999, '1000K'],
    [1_000_000, '1M'],
    [1_234_567, '1.2M'],
    [1_500_000, '1.5M'],
    [2_000_000, '2M'],
  ])('formatTokenCount(%d) reads %s', (count, text) => expect(formatTokenCount(count)).toBe(text));

  it.each<[string[], string, string | undefined]>([
    [['/model openai/gpt-5'], 'model', 'openai/gpt-5'],
    [['/model a', 'hello', '/model b'], 'model', 'b'],
    [['  /effort   very   high  '], 'effort', 'very high'],
    [['/model'], 'model', undefined],
    [['/models x'], 'model', undefined],
    [['/model x'], 'approval', undefined],
    [[], 'fast', undefined],
  ])('pendingCommandValue of queue %j for %s is %j', (texts, name, value) =>
    expect(pendingCommandValue(sessionWithQueue(texts), name)).toBe(value),
  );

  it('offers commands only for a bare slash word, matched on the name without its slashes', () => {
    const commands = [
      { name: 'model', description: 'Pick a model' },
      { name: '//Mode', description: '' },
      { name: 'compact', description: 'Compact the context' },
    ];
    expect(typedCommandWord('/')).toBe('');
    expect(typedCommandWord('/mo ')).toBeUndefined();
    expect(typedCommandWord('/ ')).toBeUndefined();
    expect(typedCommandWord('x/mo')).toBeUndefined();
    expect(typedCommandWord('')).toBeUndefined();
    expect(typedCommandWord('/MO')).toBe('mo');
    // A bare slash offers every command, in the document's order.
    expect(matchingCommands(commands, '').map((command) => command.name)).toEqual(['model', '//Mode', 'compact']);
    expect(matchingCommands(commands, 'mo').map((command) => command.name)).toEqual(['model', '//Mode']);
    expect(matchingCommands(commands, 'model')).toHaveLength(1);
    expect(matchingCommands(commands, 'x')).toEqual([]);
  });

  it.each<[unknown, unknown, string, string]>([
    [null, 200_000, '—', 'The agent has not reported context usage'],
    [undefined, undefined, '—', 'The agent has not reported context usage'],
    [1_234_567, 2_000_000, '1.2M / 2M', `${(1_234_567).toLocaleString()} of ${(2_000_000).toLocaleString()} context tokens.`],
    [12_000, 0, '12K', `${(12_000).toLocaleString()} context tokens used. The agent has not reported the context window size.`],
    [12_000, null, '12K', `${(12_000).toLocaleString()} context tokens used. The agent has not reported the context window size.`],
  ])('context usage of %j of %j reads %s', (tokens, limit, text, title) => {
    expect(contextUsage(tokens, limit)).toEqual({ text, title });
  });
});
