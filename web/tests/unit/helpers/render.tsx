import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export type Rendered = {
  container: HTMLElement;
  rerender: (node: ReactNode) => void;
  unmount: () => void;
};

const mounted: Rendered[] = [];

export function render(node: ReactNode): Rendered {
  const container = document.createElement('div');
  document.body.append(container);
  let root: Root | undefined;
  act(() => {
    root = createRoot(container);
    root.render(node);
  });
  const rendered: Rendered = {
    container,
    rerender: (next) => act(() => root!.render(next)),
    unmount: () => {
      act(() => root!.unmount());
      container.remove();
    },
  };
  mounted.push(rendered);
  return rendered;
}

export function cleanup(): void {
  for (const rendered of mounted.splice(0)) {
    try {
      rendered.unmount();
    } catch {
      // already unmounted by the test
    }
  }
  document.body.innerHTML = '';
}

export { act };
