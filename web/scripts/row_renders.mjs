// Counts which message rows React actually drew in each commit, through the hook that
// developer tools use; for checks that streaming into one message redraws nothing else.

// Installed before React loads: after each commit, the message rows (keyed by message id)
// that actually rendered in it. A row that bailed out keeps its fiber or gets a clone
// without the performed-work flag.
export function trackRowRenders() {
  const PERFORMED_WORK = 1;
  let previous = new Set();
  window.rowRenders = [];
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE: () => {},
    onScheduleFiberRoot: () => {},
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
    onCommitFiberRoot(_id, root) {
      const seen = new Set();
      const rendered = [];
      const stack = [root.current];
      while (stack.length > 0) {
        const fiber = stack.pop();
        seen.add(fiber);
        if (typeof fiber.key === 'string' && fiber.key.startsWith('long-')) {
          if (!previous.has(fiber) && (fiber.flags & PERFORMED_WORK) !== 0) rendered.push(fiber.key);
          continue;
        }
        for (let child = fiber.child; child; child = child.sibling) stack.push(child);
      }
      previous = seen;
      window.rowRenders.push(rendered);
    },
  };
}
