// Parses JSON texts off the page's thread: a whole session document can be tens of
// megabytes, and parsing it on the page would freeze it for as long. Its long strings go
// back to the page one message each (long_strings.ts).

import { answerCalls } from '../controls/worker_calls';
import { cutLongStrings } from './long_strings';

answerCalls(
  (text: string) => JSON.parse(text) as unknown,
  (parsed) => {
    const { value, places, strings } = cutLongStrings(parsed);
    return { result: { value, places }, parts: strings };
  },
);
