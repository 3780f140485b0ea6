// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  PROMPT_LIMIT_BYTES,
  buildPromptMessage,
  draftAfterFailure,
  draftAfterFinish,
  entriesToDeliver,
  newOutboxEntry,
  outboxEntryOf,
  promptBytes,
  unconfirmedEntryOf,
  withEntry,
  type Outbox,
  type OutboxEntry,
} from '../../src/outbox/outbox';
import type { Attachment, Draft } from '../../src/state/client_state';

const EMPTY: Outbox = new Map();
const image = (id: string, bytes = 8): Attachment => ({ id, name: `${id}.png`, src: `data:image/png;base64,${'A'.repeat(bytes)}` });

function entry(draft: Draft, text = draft.text, id = 'p1', sessionId = 'codex/1'): OutboxEntry {
  const made = newOutboxEntry(EMPTY, { id, sessionId, text, draft, restoreDraft: true });
  if (typeof made === 'string') throw new Error(made);
  return made;
}

describe('outbox entries', () => {
  it('refuses a blank prompt without images and a second prompt of the same session, not of another', () => {
    const prompt = (text: string, draft: Draft, sessionId = 'codex/1', outbox = EMPTY) =>
      newOutboxEntry(outbox, { id: 'x', sessionId, text, draft, restoreDraft: true });
    expect(prompt('  \n ', { text: '  \n ', attachments: [] })).toBe('refused');
    const first = entry({ text: 'one', attachments: [] });
    const outbox = withEntry(EMPTY, first);
    expect(prompt('two', { text: 'two', attachments: [] }, 'codex/1', outbox)).toBe('refused');
    expect(prompt('two', { text: 'two', attachments: [] }, 'codex/2', outbox)).toMatchObject({ message: { session_id: 'codex/2' } });
  });

  it('sends an image-only prompt with empty text and the trimmed text of a typed one', () => {
    const imagesOnly = entry({ text: '   ', attachments: [image('a'), image('b')] });
    expect(imagesOnly.message).toEqual({
      type: 'session.queue_message',
      id: 'p1',
      session_id: 'codex/1',
      text: '',
      images: [
        { src: image('a').src, name: 'a.png' },
        { src: image('b').src, name: 'b.png' },
      ],
    });
    expect(imagesOnly.attachmentIds).toEqual(['a', 'b']);
    expect(entry({ text: '  hello \n', attachments: [] }).message.text).toBe('hello');
  });

  // Each verdict serialises tens of megabytes: seconds alone, far more on a loaded machine.
  it('holds the 20 MB limit on the whole message text, counted in UTF-8 bytes', () => {
    const verdict = (text: string, attachments: Attachment[]) => {
      const made = newOutboxEntry(EMPTY, { id: 'p', sessionId: 's', text, draft: { text, attachments }, restoreDraft: true });
      return typeof made === 'string' ? made : 'queued';
    };
    // A 30 MB image is refused outright.
    expect(verdict('look', [image('big', 30 * 1024 * 1024)])).toBe('too-large');
    // Ten images that together fit are taken.
    const ten = Array.from({ length: 10 }, (_, index) => image(`i${index}`, 1024 * 1024));
    expect(verdict('ten', ten)).toBe('queued');
    // Exactly at the limit passes; one byte more does not. Each 'é' is two bytes.
    const overhead = promptBytes(buildPromptMessage('p', 's', '', [image('a', 0)]));
    const room = PROMPT_LIMIT_BYTES - overhead;
    expect(verdict('', [image('a', room)])).toBe('queued');
    expect(verdict('', [image('a', room + 1)])).toBe('too-large');
    expect(verdict('é'.repeat(Math.floor(room / 2) + 1), [image('a', 0)])).toBe('too-large');
  }, 180_000);

  it('delivers on a new connection only entries never tried, and finds the unconfirmed one', () => {
    const fresh = entry({ text: 'a', attachments: [] }, 'a', 'p1', 's1');
    const tried = { ...entry({ text: 'b', attachments: [] }, 'b', 'p2', 's2'), attempted: true };
    const cut = { ...entry({ text: 'c', attachments: [] }, 'c', 'p3', 's3'), attempted: true, unconfirmed: true };
    const outbox = withEntry(withEntry(withEntry(EMPTY, fresh), tried), cut);
    expect(entriesToDeliver(outbox).map((item) => item.message.id)).toEqual(['p1']);
    expect(unconfirmedEntryOf(outbox, 's3')?.message.id).toBe('p3');
    expect(unconfirmedEntryOf(outbox, 's2')).toBeUndefined();
    expect(outboxEntryOf(outbox, 's2')?.message.id).toBe('p2');
  });
});

describe('the draft after a prompt', () => {
  const sent = entry({ text: 'fix it', attachments: [image('a'), image('b')] });

  it.each<[string, Draft, Draft]>([
    ['an unedited draft is emptied', { text: 'fix it', attachments: [image('a'), image('b')] }, { text: '', attachments: [] }],
    [
      'an edited draft keeps its text and the images added meanwhile',
      { text: 'fix it please', attachments: [image('a'), image('c')] },
      { text: 'fix it please', attachments: [image('c')] },
    ],
  ])('on confirmation or discard: %s', (_name, draft, expected) => {
    expect(draftAfterFinish(draft, sent)).toEqual(expected);
  });

  it('gives a refused typed prompt its text back only in an empty draft, and keeps the images', () => {
    const draft = { text: '', attachments: [image('a'), image('b')] };
    expect(draftAfterFailure(draft, sent)).toEqual({ text: 'fix it', attachments: draft.attachments });
    const typed = { text: 'something else', attachments: [] };
    expect(draftAfterFailure(typed, sent)).toBe(typed);
    const dictated = { ...sent, dictationId: 'job' };
    expect(draftAfterFailure(draft, dictated)).toBe(draft);
  });
});
