// The page loads its session views after the first view has drawn; tests that drive
// the whole page import this module first, so that a tab draws in the turn it opens.
// Only they do: loading the views (the Markdown pipeline, the highlighter, KaTeX)
// costs each test file seconds of processor time.
import { loadSessionViews } from '../../src/shell/lazy_session_views';

await loadSessionViews();
