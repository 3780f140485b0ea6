// How much of a text or a list the page draws at once. Agents, the server and the person
// fill texts and lists of any size; past these bounds they are drawn in pieces, and only
// the pieces near the view are laid out or made, so that no single task freezes the page.

/**
 * Characters of a message drawn as soon as it arrives, counted from its end (what a view
 * that follows the tail shows first). Each piece of the rest of a longer message is drawn
 * once it nears the view; until then it holds the room it will take, empty.
 */
export const MARKDOWN_AT_ONCE = 8_192;

/**
 * Characters of one piece of Markdown parsed on its own: neighbouring top-level blocks of a
 * message are parsed together up to this size (a single block may be longer).
 */
export const MARKDOWN_PIECE = 4_096;

/**
 * Characters of Markdown parsed at once on the page's thread (a paragraph, a list, a quote,
 * a table, a fenced block, or neighbouring blocks parsed together), so that no single parse
 * freezes the page. A longer list, table or quote is parsed in parts of whole items, rows
 * or blocks and drawn as the one block it is; a longer fenced code block is drawn as code
 * without going through the parser; any other longer block, and an item, row or quoted
 * block past this size, is read and parsed in a worker, off the page's thread, and drawn
 * from the tree the worker makes. Until then the page keeps what it drew of the text before,
 * or the room the block will take.
 */
export const MARKDOWN_BLOCK = 16_384;

/**
 * Characters of a message's text prepared for the parser in one task when the message is
 * drawn for the first time (an answer of megabytes that a page opens on, or that comes near
 * the view): the rest is prepared in the tasks after, a stretch each, and the message holds
 * the room its text takes until all of it is prepared and read. A text that grows as it
 * streams is prepared only from its last blocks, whatever its length.
 */
export const PREPARED_AT_ONCE = 262_144;

/**
 * Characters of one block drawn as Markdown at all: a single block longer than this (a
 * paragraph of megabytes, a log pasted without a blank line) takes the parser many seconds
 * even off the page's thread, and is drawn as a code block of its text, with a note. The
 * blocks around it are drawn as Markdown.
 */
export const MARKDOWN_LONGEST = 1_048_576;

/**
 * Levels that one block of Markdown may nest (quotes, list items, emphasis, strikethrough
 * and links, each within the others): the parser's work for each character grows with the
 * levels open around it, and its recursion with them, so that a few kilobytes nested
 * thousands deep hold it for minutes or overflow its stack. A block that nests deeper is
 * drawn as a code block of its text, with a note; the blocks around it are drawn as Markdown.
 */
export const MARKDOWN_DEPTH = 32;

/**
 * How long a worker may take over one piece of Markdown work (reading a block, or parsing
 * one), in milliseconds: `base`, and `perMebibyte` for each MiB of its text, so that the
 * largest block drawn as Markdown has many times what it takes. A worker that takes longer
 * is taken to be stuck or gone: it is ended and a new one takes the work waiting behind, and
 * the block it was given is drawn as a code block of its text, with a note.
 */
export const MARKDOWN_WORK_MS = { base: 2_000, perMebibyte: 30_000 };

/**
 * Characters of hidden text, standing for drawings away from the view so that the browser's
 * search finds them, put on the page in one task: a page drawn with more (opened on answers
 * of megabytes) puts the rest in the tasks after, in order, the first text of a task whole
 * whatever its length. Each holds its room meanwhile.
 */
export const FAR_TEXT_AT_ONCE = 4_194_304;

/**
 * Characters of plain text laid out as one piece. Longer text is drawn in pieces cut at
 * line breaks (inside a longer line, at this many characters) that the browser lays out
 * only near the view.
 */
export const TEXT_PIECE = 16_384;

/** Characters of code coloured by the highlighter; longer code is drawn uncoloured. */
export const HIGHLIGHT_LIMIT = 65_536;

/**
 * Rows drawn as one group (lines of code, rows of a diff, listed sessions) in a text or
 * list that has more than this many: a group far from the view is not drawn until it nears it.
 */
export const ROW_GROUP = 50;

/**
 * Characters of a label drawn (a title, a thread's name, a working directory): a longer
 * one is cut there and ends with an ellipsis.
 */
export const LABEL_LIMIT = 1_000;

/**
 * Words and runs of blanks added or removed between the two sides of a changed diff line
 * that are marked one by one; a line changed in more places than this is drawn without
 * word marks (its colour marks it as changed), since the comparison's work grows with them.
 */
export const WORD_MARK_EDITS = 200;

/**
 * Lines, or characters, of a prompt that the prompt field (at most about nine lines high)
 * cannot show without scrolling in any window: past either, the field takes its greatest
 * height without laying the text out to measure it.
 */
export const PROMPT_FILLS_FIELD = { lines: 50, characters: 20_000 };
