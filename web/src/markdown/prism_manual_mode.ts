// Prism's full build highlights every code element of the page by itself once the page has
// loaded unless it finds this flag first; the page's code is drawn by React, so it must not.
const scope = globalThis as { Prism?: { manual?: boolean } };
scope.Prism ??= { manual: true };
