import { createRequire } from 'node:module';
import type { Plugin } from 'vite';

const ENTITIES = 'decode-named-character-reference';

/**
 * The Markdown parser decodes character references with the document's own decoder in a
 * page's build, and a worker has no document: in the worker's build it reads the table of
 * references instead, the package's build for places without a document.
 */
export function workerEntitiesPlugin(): Plugin {
  const tableBuild = createRequire(import.meta.url).resolve(ENTITIES);
  return {
    name: 'tidewharf-worker-entities',
    enforce: 'pre',
    resolveId: (source) => (source === ENTITIES ? tableBuild : null),
  };
}
