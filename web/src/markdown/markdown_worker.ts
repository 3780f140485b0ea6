// The worker that parses long Markdown for the page (markdown_aside.ts): a block of a
// megabyte takes the parser seconds, which the page's thread must not spend.

import { doMarkdownWork, type MarkdownWork } from './markdown_work';

export type WorkRequest = { id: number; work: MarkdownWork };
export type WorkReply = { id: number; result: unknown } | { id: number; error: string };

self.addEventListener('message', (event: MessageEvent<WorkRequest>) => {
  const { id, work } = event.data;
  let reply: WorkReply;
  try {
    reply = { id, result: doMarkdownWork(work) };
  } catch (error) {
    reply = { id, error: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(reply);
});
