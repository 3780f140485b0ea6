// Streaming text grows at its end, and parsing a long message again on every append is
// what makes a busy page slow. Split at the blank lines where Markdown itself starts
// afresh, each block parses and draws on its own, and only the block still growing is
// parsed again. Wherever a block could reach into another one, the text stays whole.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
// A definition can be used anywhere in the text, a footnote is drawn at its end, and a
// display formula may hold blank lines: such texts are parsed whole.
const WHOLE_TEXT_ONLY = /^ {0,3}\[[^\]]*\]:|\[\^|^ {0,3}\$\$/m;
// A block that starts like one of these may continue what stands above it (a list, a
// quote, indented code or a paragraph of a list item).
const CONTINUES = /^(?:[ \t]|[-*+](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$)|>)/;
const BLANK = /^[ \t]*$/;

function closesFence(line: string, opening: string): boolean {
  const match = FENCE.exec(line);
  return match !== null && match[1]![0] === opening[0] && match[1]!.length >= opening.length && BLANK.test(line.slice(match[0].length));
}

/** The text cut into blocks that parse the same alone as together; one block when unsure. */
export function splitMarkdownBlocks(text: string): string[] {
  if (WHOLE_TEXT_ONLY.test(text)) return [text];
  const lines = text.split('\n');
  const blocks: string[] = [];
  let start = 0;
  let fence: string | null = null;
  for (let index = 0; index < lines.length; index += 1) {
    const line = lines[index]!;
    if (fence !== null) {
      if (closesFence(line, fence)) fence = null;
      continue;
    }
    const opening = FENCE.exec(line);
    if (opening) {
      fence = opening[1]!;
      continue;
    }
    if (!BLANK.test(line)) continue;
    let next = index + 1;
    while (next < lines.length && BLANK.test(lines[next]!)) next += 1;
    if (next >= lines.length || CONTINUES.test(lines[next]!)) continue;
    if (blocks.length > 0 || index > start) blocks.push(lines.slice(start, index).join('\n'));
    start = next;
    index = next - 1;
  }
  blocks.push(lines.slice(start).join('\n'));
  return blocks.filter((block, at) => at === blocks.length - 1 || !BLANK.test(block));
}
