// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Image, Message } from '../../src/documents/session_document';
import { draftWithPrompts, missingPrompts, sortLost, waitingPrompts, type QueueHolder, type WaitingPrompt } from '../../src/outbox/lost_prompts';
import { buildPromptMessage, type PromptMessage } from '../../src/outbox/outbox';
import type { Draft } from '../../src/state/client_state';
import { queueEntry, sessionRecord, threadRecords } from './helpers/documents';
import { textMessage } from './helpers/messages';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const picture = (name: string, src = PNG): Image => ({ name, src });
const withImages = (id: string, text: string | null, images: Image[]) => ({ ...queueEntry(id, text), images });

/**
 * The document the page held when the connection dropped: one entry with the agent,
 * three waiting, and the text of the third one sent once before.
 */
const before = sessionRecord({
  queue: [queueEntry('q0', 'already with the agent', true), queueEntry('q1', 'first'), withImages('q2', null, [picture('a.png')]), queueEntry('q3', 'third')],
  threads: threadRecords({ main: { messages: [textMessage('m0', 'third', 'user')] } }),
});

function after(queue: readonly unknown[], messages: Record<string, Message[]> = {}): QueueHolder {
  return sessionRecord({
    queue: queue as never,
    threads: threadRecords(Object.fromEntries(Object.entries({ main: [], ...messages }).map(([id, list]) => [id, { messages: list }]))),
  });
}

const ids = (prompts: readonly WaitingPrompt[]) => prompts.map((prompt) => prompt.id);
const held = (text: string, images: Image[] = []): PromptMessage =>
  buildPromptMessage('request', 'session', text, images.map((image, index) => ({ id: `a${index}`, ...image })));

describe('the queue before and after a reconnection', () => {
  it('takes only the entries not yet handed to the agent, in order, with their images', () => {
    expect(waitingPrompts(before, new Set())).toEqual([
      { id: 'q1', text: 'first', images: [] },
      { id: 'q2', text: '', images: [picture('a.png')] },
      { id: 'q3', text: 'third', images: [] },
    ]);
    // One the person asked the server to withdraw is not missed when it is gone.
    expect(ids(waitingPrompts(before, new Set(['q2'])))).toEqual(['q1', 'q3']);
  });

  it.each<[string, QueueHolder, readonly PromptMessage[], string[]]>([
    ['a queue that came back empty (the server restarted)', after([]), [], ['q1', 'q2', 'q3']],
    ['a conversation read again under other ids', after([], { main: [textMessage('r0', 'third', 'user')] }), [], ['q1', 'q2', 'q3']],
    ['the same queue', after(before.queue), [], []],
    ['a queue that has since handed them to the agent', after(before.queue.map((entry) => ({ ...entry, sent: true }))), [], []],
    ['a queue that kept one of them', after([queueEntry('q3', 'third')]), [], ['q1', 'q2']],
    [
      "a thread that holds the agent's echo of one, under its id, in a child thread too",
      after([], { main: [textMessage('q1', 'first', 'user')], child: [textMessage('q3', 'third', 'user')] }),
      [],
      ['q2'],
    ],
    [
      "a thread that holds the agent's echo of one under an id of its own, beside an answer of the same text as another",
      after([], { main: [textMessage('m0', 'third', 'user'), textMessage('c1', ' first ', 'user'), textMessage('a1', 'third', 'assistant')] }),
      [],
      ['q2', 'q3'],
    ],
    ['a queue whose entries were replaced by equal texts of other ids', after([queueEntry('n1', 'first'), queueEntry('n3', 'third')]), [], ['q1', 'q2', 'q3']],
    ['an outbox that holds the request of one', after([]), [held('third')], ['q1', 'q2']],
    ['an outbox that holds the request of the image-only one', after([]), [held('', [picture('a.png')])], ['q1', 'q3']],
    ['an outbox whose request has the text but not the images', after([]), [held('', [picture('b.png')])], ['q1', 'q2', 'q3']],
  ])('finds missing against %s', (_name, next, outbox, missing) => {
    expect(ids(missingPrompts(waitingPrompts(before, new Set()), before, next, outbox))).toEqual(missing);
  });

  it('leaves to the outbox one entry per request it holds, the latest of equal texts', () => {
    const twice = sessionRecord({ queue: [queueEntry('y1', 'yes'), queueEntry('y2', 'yes'), queueEntry('y3', 'yes')] });
    expect(ids(missingPrompts(waitingPrompts(twice, new Set()), twice, after([]), [held('yes')]))).toEqual(['y1', 'y2']);
  });

  it('reads past entries a faulty server could send without failing', () => {
    const broken = { queue: [null, 'text', { id: 7, sent: false }, { id: 'b1', sent: false, text: 5, images: null }, { id: 'b2', text: 'no sent key' }], threads: {} };
    const waiting = waitingPrompts(broken, new Set());
    expect(waiting).toEqual([{ id: 'b1', text: '', images: [] }]);
    expect(ids(missingPrompts(waiting, broken, { queue: [null], threads: { main: { messages: [null, 3, { role: 'user' }] } } }, []))).toEqual(['b1']);
  });
});

describe('what the person gets back', () => {
  const prompt = (id: string, text: string, images: Image[] = []): WaitingPrompt => ({ id, text, images });

  it('keeps apart the commands the server carries out, which a prompt would turn into prose', () => {
    const lost = sortLost([
      prompt('1', 'explain the failure'),
      prompt('2', '  /model opus '),
      prompt('3', '/review the diff'),
      prompt('4', '/approval auto'),
      prompt('5', '/modelling is hard'),
      prompt('6', '/compact', [picture('a.png')]),
      prompt('7', '/compact'),
    ]);
    expect(ids(lost.prompts)).toEqual(['1', '3', '5', '6']);
    expect(lost.commands).toEqual(['/model opus', '/approval auto', '/compact']);
  });

  it.each<[string, Draft, WaitingPrompt[], Draft]>([
    ['an empty draft', { text: '', attachments: [] }, [prompt('1', 'one'), prompt('2', 'two\nlines')], { text: 'one\n\ntwo\nlines', attachments: [] }],
    [
      'a draft with text, after it',
      { text: 'my own words', attachments: [] },
      [prompt('1', 'one'), prompt('2', '  '), prompt('3', 'three')],
      { text: 'my own words\n\none\n\nthree', attachments: [] },
    ],
    [
      'a draft with images, the lost images after them',
      { text: 'x', attachments: [{ id: 'mine', name: 'mine.png', src: PNG }] },
      [prompt('1', '', [picture('lost.png'), picture('unread.png', ''), picture('link.png', 'https://example.com/a.png')])],
      { text: 'x', attachments: [{ id: 'mine', name: 'mine.png', src: PNG }, { id: 'id-1', name: 'lost.png', src: PNG }] },
    ],
  ])('puts the prompts back into %s', (_name, draft, prompts, expected) => {
    let made = 0;
    expect(draftWithPrompts(draft, prompts, () => `id-${(made += 1)}`)).toEqual(expected);
  });

  it('leaves the draft as it is when nothing can be put back', () => {
    const draft: Draft = { text: 'kept', attachments: [] };
    expect(draftWithPrompts(draft, [prompt('1', ' '), prompt('2', '', [picture('x.png', '')])], () => 'id')).toBe(draft);
  });
});
