// Parses JSON texts off the page's thread: a whole session document can be tens of
// megabytes, and parsing it on the page would freeze it for as long.

export type ParseRequest = { id: number; text: string };
export type ParseReply = { id: number; value: unknown } | { id: number; error: string };

self.addEventListener('message', (event: MessageEvent<ParseRequest>) => {
  const { id, text } = event.data;
  let reply: ParseReply;
  try {
    reply = { id, value: JSON.parse(text) as unknown };
  } catch (error) {
    reply = { id, error: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(reply);
});
