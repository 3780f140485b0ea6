import { createContext } from 'react';

// Reads a file of the conversation on the server; the transcript provides it.
export type ReadFile = (path: string) => Promise<Blob>;

export const ReadFileContext = createContext<ReadFile | null>(null);

// True inside a Markdown link, so an image there does not become a second link.
export const InsideLinkContext = createContext(false);
