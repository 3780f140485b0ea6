// The worker that parses long Markdown for the page (markdown_aside.ts): a block of a
// megabyte takes the parser seconds, which the page's thread must not spend.

import { answerCalls } from '../controls/worker_calls';
import { doMarkdownWork, type MarkdownWork } from './markdown_work';

answerCalls<MarkdownWork>(doMarkdownWork);
