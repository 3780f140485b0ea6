/** The message of a failure, as the error lines and notices show it. */
export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * The text form of a failure, the error's kind and its message ("Error: ..."), for
 * places that show which kind of failure it was: the page error of a failed agent
 * list or working directory, a file link that could not be opened.
 */
export function errorTextForm(error: unknown): string {
  return String(error);
}
