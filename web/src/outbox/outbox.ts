import type { ClientMessage } from '../protocol/rpc_messages';
import type { Attachment, Draft } from '../state/client_state';

/** The most a prompt with its images may weigh: the UTF-8 length of its JSON text. */
export const PROMPT_LIMIT_BYTES = 20 * 1024 * 1024;
export const PROMPT_TOO_LARGE = 'The prompt and its images exceed 20 MB.';
/** The rejection text of a request whose connection dropped before its reply came. */
export const SERVER_DISCONNECTED = 'Server disconnected';

export type PromptMessage = ClientMessage & {
  type: 'session.queue_message';
  id: string;
  session_id: string;
  text: string;
  images: { src: string; name: string }[];
};

/** A prompt on its way to the server, kept until the server has confirmed it. */
export type OutboxEntry = {
  message: PromptMessage;
  attachmentIds: readonly string[];
  dictationId?: string;
  draftText: string;
  restoreDraft: boolean;
  attempted: boolean;
  unconfirmed: boolean;
};

/** Request id to entry; at most one entry per session. */
export type Outbox = ReadonlyMap<string, OutboxEntry>;

export function outboxEntryOf(outbox: Outbox, sessionId: string): OutboxEntry | undefined {
  for (const entry of outbox.values()) if (entry.message.session_id === sessionId) return entry;
  return undefined;
}

export function buildPromptMessage(id: string, sessionId: string, text: string, attachments: readonly Attachment[]): PromptMessage {
  return {
    type: 'session.queue_message',
    id,
    session_id: sessionId,
    text,
    images: attachments.map((attachment) => ({ src: attachment.src, name: attachment.name })),
  };
}

export function promptBytes(message: PromptMessage): number {
  return new TextEncoder().encode(JSON.stringify(message)).length;
}

export type NewPrompt = {
  id: string;
  sessionId: string;
  text: string;
  draft: Draft;
  restoreDraft: boolean;
  dictationId?: string;
};

/**
 * The entry a submitted prompt becomes, or why it cannot be queued: nothing to
 * send, a prompt of the session already on its way, or too large to send.
 */
export function newOutboxEntry(outbox: Outbox, prompt: NewPrompt): OutboxEntry | 'refused' | 'too-large' {
  const text = prompt.text.trim();
  if (outboxEntryOf(outbox, prompt.sessionId) !== undefined) return 'refused';
  if (text === '' && prompt.draft.attachments.length === 0) return 'refused';
  const message = buildPromptMessage(prompt.id, prompt.sessionId, text, prompt.draft.attachments);
  if (promptBytes(message) > PROMPT_LIMIT_BYTES) return 'too-large';
  return {
    message,
    attachmentIds: prompt.draft.attachments.map((attachment) => attachment.id),
    ...(prompt.dictationId === undefined ? {} : { dictationId: prompt.dictationId }),
    draftText: prompt.draft.text,
    restoreDraft: prompt.restoreDraft,
    attempted: false,
    unconfirmed: false,
  };
}

export function withEntry(outbox: Outbox, entry: OutboxEntry): Outbox {
  return new Map(outbox).set(entry.message.id, entry);
}

export function withoutEntry(outbox: Outbox, id: string): Outbox {
  if (!outbox.has(id)) return outbox;
  const next = new Map(outbox);
  next.delete(id);
  return next;
}

/** The entries that a new connection delivers: those never tried. Unconfirmed ones wait for the user. */
export function entriesToDeliver(outbox: Outbox): OutboxEntry[] {
  return [...outbox.values()].filter((entry) => !entry.attempted);
}

/** The first prompt of the session whose delivery is unconfirmed, for the recovery notice. */
export function unconfirmedEntryOf(outbox: Outbox, sessionId: string): OutboxEntry | undefined {
  for (const entry of outbox.values()) if (entry.unconfirmed && entry.message.session_id === sessionId) return entry;
  return undefined;
}

/**
 * The draft once its prompt was confirmed or discarded: the text goes when the
 * user has not changed it since, and the sent images go while those added
 * meanwhile stay.
 */
export function draftAfterFinish(draft: Draft, entry: OutboxEntry): Draft {
  const text = entry.restoreDraft && draft.text === entry.draftText ? '' : draft.text;
  const sent = new Set(entry.attachmentIds);
  const attachments = draft.attachments.some((attachment) => sent.has(attachment.id))
    ? draft.attachments.filter((attachment) => !sent.has(attachment.id))
    : draft.attachments;
  return text === draft.text && attachments === draft.attachments ? draft : { text, attachments };
}

/** The draft once the server refused its prompt: an emptied draft gets the prompt's text back. */
export function draftAfterFailure(draft: Draft, entry: OutboxEntry): Draft {
  if (!entry.restoreDraft || entry.dictationId !== undefined || draft.text !== '') return draft;
  return { ...draft, text: entry.message.text };
}
