// An image that comes with a message: `src` is a data URL, or empty while the server has
// not read the file yet.
export type MessageImage = { name: string; src: string };
