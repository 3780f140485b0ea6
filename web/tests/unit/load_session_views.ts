// The page loads its session views after the first view has drawn; tests that drive
// the whole page start with them loaded, so that a tab draws in the turn it opens.
import { loadSessionViews } from '../../src/shell/lazy_session_views';

await loadSessionViews();
