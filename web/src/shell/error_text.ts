/** The message of a failure, as the error lines and notices show it. */
export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * The text form of a failure, "Error: " and its message for an error object: the
 * page error of a failed agent list or working directory shows it so.
 */
export function errorTextForm(error: unknown): string {
  return String(error);
}
