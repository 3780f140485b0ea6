// Generated from src/session/session_document.schema.json by scripts/document_types.mjs: edit the schema and run
// `npm run types`, never this file.

/** One session: its threads, its queue of user messages, what the agent offers and the status flags. */
export type SessionDocument = {
  /** The agent kind; never changes. */
  agent: string;
  /** The key of the main thread in threads; never changes. */
  main_thread_id: string;
  /** Every thread of the conversation, keyed by thread id. */
  threads: Record<string, Thread>;
  /** User messages not yet taken up by the agent. */
  queue: QueueEntry[];
  title: string | null;
  /** The session has news the user has not looked at. */
  unread: boolean;
  approval_mode: ApprovalMode;
  available_models: string[];
  available_efforts: string[];
  fast_available: boolean;
  available_commands: CommandDescriptor[];
  can_continue: boolean;
  can_relaunch: boolean;
  can_set_title: boolean;
  is_loading: boolean;
  is_loading_threads: boolean;
  is_terminating: boolean;
  /** The agent holds nothing under this conversation id and the page that opened the session knew it never held a message: the agent keeps a conversation only once it has had a prompt, so the session cannot be opened, and that page starts a new session in its folder in its place. A session whose agent holds nothing, opened by any other page, keeps this false: it names where the agent looked and can be relaunched. */
  never_saved: boolean;
};

/** Null while an agent that reports its mode has not reported one the session knows. */
export type ApprovalMode = "manual" | "auto" | null;

/** A slash command the agent offers. */
export type CommandDescriptor = {
  name: string;
  description: string | null;
};

/** The main thread or a child thread the agent spawned. */
export type Thread = {
  parent_thread_id: string | null;
  /** The display name of a child thread. */
  name: string | null;
  messages: Message[];
  is_active: boolean;
  is_loading: boolean;
  can_stop: boolean;
  is_stopping: boolean;
  is_thinking: boolean;
  /** The thread's error text, shown until the next turn. */
  error: string | null;
  cwd: string | null;
  model: string | null;
  effort: string | null;
  fast: boolean | null;
  context_tokens: number | null;
  context_limit: number | null;
};

/** One entry of a thread's messages. */
export type Message = TextMessage | ToolMessage;

export type Role = "user" | "assistant";

/** An image that comes with a message: a data URL, or empty while the server has not read the file yet. */
export type Image = {
  name: string;
  src: string;
};

export type TextMessage = {
  id: string;
  role: Role;
  type: "text";
  text: string | null;
  images: Image[];
  /** Present on queued messages only: whether the agent has been sent it. */
  sent?: boolean;
};

/** A queued user message: a text message that says whether it has been sent. */
export type QueueEntry = {
  id: string;
  role: "user";
  type: "text";
  text: string | null;
  images: Image[];
  sent: boolean;
};

/** The kind of a tool call; an agent tool of no fixed kind keeps the agent's own name. */
export type ToolName = "read" | "patch" | "delete" | "move" | "search" | "command" | "fetch" | "compact" | {
  other: string;
};

/** A tool call; at most one of the six status flags is true, all false before it starts or when its end was never reported. */
export type ToolMessage = {
  id: string;
  role: Role;
  type: "tool";
  name: ToolName;
  /** Waits for the user's answer. */
  needs_approval: boolean;
  running: boolean;
  completed: boolean;
  rejected: boolean;
  cancelled: boolean;
  failed: boolean;
  /** The failure the agent reported for the call. */
  error: string | null;
  /** The agent's justification shown with a permission request. */
  reason: string | null;
  command: string | null;
  file_path: string | null;
  /** The call's input for display. */
  detail: string | null;
  /** The call's result for display. */
  output: string | null;
  signal: string | null;
  changes: FileChange[];
  duration_ms: number | null;
  exit_code: number | null;
  sent?: boolean;
};

/** One changed file of a tool call. */
export type FileChange = {
  path: string;
  /** The path after a move or rename. */
  new_path: string | null;
  /** A unified diff of the change. */
  patch: string | null;
  before_text: string | null;
  after_text: string | null;
  created: boolean;
  deleted: boolean;
  /** The diff was made between excerpts, so its line numbers are not the file's. */
  fragment: boolean;
};
