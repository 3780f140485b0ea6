// Parses JSON texts off the page's thread: a whole session document can be tens of
// megabytes, and parsing it on the page would freeze it for as long.

import { answerCalls } from '../controls/worker_calls';

answerCalls((text: string) => JSON.parse(text) as unknown);
