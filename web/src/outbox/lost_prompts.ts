import type { Image } from '../documents/session_document';
import type { Attachment, Draft } from '../state/client_state';
import type { PromptMessage } from './outbox';

/**
 * What the comparison needs of a session's document, whatever else the store keeps
 * with it: the queue, and the ids of the messages of every thread.
 */
export type QueueHolder = {
  queue: readonly unknown[];
  threads: Readonly<Record<string, { messages: readonly unknown[] } | undefined>>;
};

/** A queued message that had not been handed to the agent, as the page last saw it. */
export type WaitingPrompt = { id: string; text: string; images: readonly Image[] };

/** What a reconnection lost of one session: the prompts to give back and the commands that took no effect. */
export type LostMessages = { prompts: readonly WaitingPrompt[]; commands: readonly string[] };

/** What the session bar tells of queued messages that reconnections did not bring back. */
export type LostPromptsNotice = {
  /** How many prompts were given back to the composer. */
  prompts: number;
  /** The commands that were lost with them, as they were queued. */
  commands: readonly string[];
  /** Prompts still to be put into the draft, which a prompt on its way keeps locked. */
  putBack: readonly WaitingPrompt[];
};

// The queue's command words that the server carries out itself rather than hand to
// the agent; one of them joined to a prompt's text would go to the agent as prose.
const COMMAND_WORDS = new Set(['/model', '/effort', '/fast', '/approval', '/rename', '/compact']);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function imagesOf(value: unknown): Image[] {
  if (!Array.isArray(value)) return [];
  return value.filter((image): image is Image => isRecord(image) && typeof image.name === 'string' && typeof image.src === 'string');
}

/**
 * The queue's entries still waiting for the agent (`sent` exactly false), leaving out
 * those the person has asked the server to withdraw: their removal may have been the
 * last thing the old connection carried.
 */
export function waitingPrompts(document: QueueHolder, withdrawn: ReadonlySet<string>): WaitingPrompt[] {
  const waiting: WaitingPrompt[] = [];
  for (const entry of document.queue) {
    if (!isRecord(entry) || entry.sent !== false || typeof entry.id !== 'string' || withdrawn.has(entry.id)) continue;
    waiting.push({ id: entry.id, text: typeof entry.text === 'string' ? entry.text : '', images: imagesOf(entry.images) });
  }
  return waiting;
}

function idsOf(entries: readonly unknown[], into: Set<string>): void {
  for (const entry of entries) if (isRecord(entry) && typeof entry.id === 'string') into.add(entry.id);
}

function messageLists(document: QueueHolder): (readonly unknown[])[] {
  return Object.values(document.threads).flatMap((thread) => (thread !== undefined && Array.isArray(thread.messages) ? [thread.messages] : []));
}

/** How many user messages of each trimmed text the document's threads hold. */
function userTexts(document: QueueHolder): Map<string, number> {
  const counts = new Map<string, number>();
  for (const messages of messageLists(document)) {
    for (const message of messages) {
      if (!isRecord(message) || message.role !== 'user' || message.type !== 'text') continue;
      const text = typeof message.text === 'string' ? message.text.trim() : '';
      counts.set(text, (counts.get(text) ?? 0) + 1);
    }
  }
  return counts;
}

function sameImages(a: readonly Image[], b: readonly { src: string; name: string }[]): boolean {
  return a.length === b.length && a.every((image, index) => image.src === b[index]!.src && image.name === b[index]!.name);
}

/** Whether the prompt is the one the outbox holds: the server stores the trimmed text it was sent, an empty one as null. */
function isHeld(prompt: WaitingPrompt, held: PromptMessage): boolean {
  return prompt.text === held.text && sameImages(prompt.images, held.images);
}

/**
 * The waiting prompts that the document after a reconnection no longer has anywhere.
 * Not in its queue (sent or not), and not taken by the agent while the page was away:
 * the agent's echo enters a thread under the entry's id, or, for an agent that names
 * its messages itself, as a user message of the same text that the threads hold once
 * more than before. Counting rather than naming keeps a conversation that the server
 * read again from its files, under other ids, from hiding a lost prompt.
 * A prompt whose request the outbox still holds is left to the outbox, which offers it
 * again itself; one such entry per held request, the latest first, since the request
 * was the last thing queued.
 */
export function missingPrompts(
  waiting: readonly WaitingPrompt[],
  before: QueueHolder,
  next: QueueHolder,
  held: readonly PromptMessage[],
): WaitingPrompt[] {
  const present = new Set<string>();
  idsOf(next.queue, present);
  let missing = waiting.filter((prompt) => !present.has(prompt.id));
  if (missing.length === 0) return missing;
  for (const messages of messageLists(next)) idsOf(messages, present);
  missing = missing.filter((prompt) => !present.has(prompt.id));
  if (missing.length === 0) return missing;
  const gained = userTexts(next);
  for (const [text, count] of userTexts(before)) gained.set(text, (gained.get(text) ?? 0) - count);
  missing = missing.filter((prompt) => {
    const text = prompt.text.trim();
    const more = gained.get(text) ?? 0;
    if (more <= 0) return true;
    gained.set(text, more - 1);
    return false;
  });
  for (const message of held) {
    const index = missing.findLastIndex((prompt) => isHeld(prompt, message));
    if (index >= 0) missing = missing.filter((_, at) => at !== index);
  }
  return missing;
}

function commandWord(text: string): string {
  return text.trim().split(/\s+/, 1)[0]!;
}

/** Splits what was lost into the prompts the person can send again and the commands to give again. */
export function sortLost(missing: readonly WaitingPrompt[]): LostMessages {
  const prompts: WaitingPrompt[] = [];
  const commands: string[] = [];
  for (const prompt of missing) {
    if (COMMAND_WORDS.has(commandWord(prompt.text)) && prompt.images.length === 0) commands.push(prompt.text.trim());
    else prompts.push(prompt);
  }
  return { prompts, commands };
}

// Only an image the page can send again as it is: a Base64 data URL, as the page reads its own.
const sendable = (image: Image) => image.src.startsWith('data:') && image.src.includes(';base64,');

/**
 * The draft with the lost prompts put back after what it holds: their texts in their
 * order, a blank line between each, and their images as attachments.
 */
export function draftWithPrompts(draft: Draft, prompts: readonly WaitingPrompt[], newId: () => string): Draft {
  const texts = prompts.map((prompt) => prompt.text).filter((text) => text.trim() !== '');
  const text = texts.length === 0 ? draft.text : [...(draft.text === '' ? [] : [draft.text]), ...texts].join('\n\n');
  const images: Attachment[] = prompts.flatMap((prompt) =>
    prompt.images.filter(sendable).map((image) => ({ id: newId(), name: image.name, src: image.src })),
  );
  const attachments = images.length === 0 ? draft.attachments : [...draft.attachments, ...images];
  return text === draft.text && attachments === draft.attachments ? draft : { text, attachments };
}
