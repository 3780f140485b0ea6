// The full Prism build carries the diff grammar, which the copy bundled with
// prism-react-renderer lacks. The manual-mode flag must be set before Prism loads.
import './prism_manual_mode';
import Prism from 'prismjs';
import 'prismjs/components/prism-diff';

export const diffPrism = Prism;
