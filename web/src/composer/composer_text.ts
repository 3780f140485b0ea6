import type { CommandDescriptor } from '../documents/session_document';
import type { SessionRecord } from '../documents/session_patch';

/** A slash command as the command menu offers it. */
export type MenuCommand = { name: string; description: string };

const MODEL_WORDS: Readonly<Record<string, string>> = {
  antigravity: 'Antigravity',
  anthropic: 'Anthropic',
  claude: 'Claude',
  codex: 'Codex',
  google: 'Google',
  gpt: 'GPT',
  openai: 'OpenAI',
  opencode: 'OpenCode',
  xai: 'xAI',
};

/** A model, provider or effort id as people read it: gpt-5-codex reads GPT 5 Codex. */
export function modelLabel(id: string): string {
  return id
    .split(/[-_\s]+/)
    .filter((word) => word !== '')
    .map((word) => MODEL_WORDS[word.toLowerCase()] ?? word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');
}

/** A token count in a few signs: 1,500,000 reads 1.5M, 1,499 reads 1K. */
export function formatTokenCount(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1).replace(/\.0$/, '')}M`;
  return `${Math.round(count / 1_000)}K`;
}

/**
 * The value of the newest queued `/<name>` command of the session, which the agent
 * has not confirmed yet; undefined when none waits.
 */
export function pendingCommandValue(session: SessionRecord, name: string): string | undefined {
  for (let index = session.queue.length - 1; index >= 0; index -= 1) {
    const entry = session.queue[index];
    if (typeof entry?.text !== 'string') continue;
    // Only a text that starts with the command is split into words: a queued log is not.
    const text = entry.text.trim();
    if (!text.startsWith(`/${name}`) || !/\s/.test(text.charAt(name.length + 1))) continue;
    const words = text.split(/\s+/);
    if (words[0] === `/${name}` && words.length > 1) return words.slice(1).join(' ');
  }
  return undefined;
}

/**
 * The typed command word when the whole draft is a bare slash word, else undefined.
 * A slash alone is the empty word, which every command matches.
 */
export function typedCommandWord(text: string): string | undefined {
  const match = /^\/(\S*)$/.exec(text);
  return match ? match[1]!.toLowerCase() : undefined;
}

export function commandName(command: MenuCommand): string {
  return command.name.replace(/^\/+/, '');
}

/** The document's commands that have a name, each with its description or none. */
export function availableCommands(listed: readonly CommandDescriptor[]): MenuCommand[] {
  if (!Array.isArray(listed)) return [];
  return listed
    .filter((entry) => typeof entry?.name === 'string')
    .map((entry) => ({ name: entry.name, description: typeof entry.description === 'string' ? entry.description : '' }));
}

/** The commands whose name (without leading slashes) starts with the typed word, in the document's order. */
export function matchingCommands(commands: readonly MenuCommand[], word: string): MenuCommand[] {
  return commands.filter((command) => commandName(command).toLowerCase().startsWith(word));
}

export type ContextUsage = { text: string; title: string };

function grouped(count: number): string {
  return count.toLocaleString();
}

/** The context usage button's text and title from a thread's reported counts. */
export function contextUsage(tokens: unknown, limit: unknown): ContextUsage {
  if (typeof tokens !== 'number') return { text: '—', title: 'The agent has not reported context usage' };
  if (typeof limit === 'number' && limit !== 0) {
    return {
      text: `${formatTokenCount(tokens)} / ${formatTokenCount(limit)}`,
      title: `${grouped(tokens)} of ${grouped(limit)} context tokens.`,
    };
  }
  return {
    text: formatTokenCount(tokens),
    title: `${grouped(tokens)} context tokens used. The agent has not reported the context window size.`,
  };
}

/** A model id's provider: the part before its first slash, empty when there is none. */
export function modelProvider(id: string): string {
  const slash = id.indexOf('/');
  return slash < 0 ? '' : id.slice(0, slash);
}

/** A model id's own name: the part after its last slash. */
export function modelOwnName(id: string): string {
  return id.slice(id.lastIndexOf('/') + 1);
}
