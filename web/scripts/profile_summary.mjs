// Where a page's main thread spent its time, from a profile of chromium's profiler.

/** The `count` functions that took the most time themselves, one line each. */
export function selfTimes(profile, count = 25) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  profile.samples.forEach((id, index) => {
    const { functionName, url, lineNumber, columnNumber } = byId.get(id).callFrame;
    const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber}:${columnNumber}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[index] ?? 0) / 1000);
  });
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, count);
  return top.map(([key, ms]) => `${ms.toFixed(0).padStart(7)} ms  ${key}`).join('\n');
}
