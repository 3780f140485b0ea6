import { readFileSync } from 'node:fs';
import path from 'node:path';
import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import './load_session_views';
import { insertPredrawnFormScript, predrawnFormScript } from '../../scripts/predrawn_form';
import { App } from '../../src/app';
import { replacePredrawnForm } from '../../src/new_session/predrawn_form';
import { STORE_KEY } from '../../src/store/local_store';
import { serverSide } from './helpers/fake_server';
import { socketFactory } from './helpers/fake_socket';
import { act } from './helpers/render';

const SHELL = readFileSync(path.resolve(__dirname, '../../index.html'), 'utf8');

/** Lays out the page shell's body as the browser parses it, its form's script run in place. */
function loadShell(store: string | null): HTMLElement {
  localStorage.clear();
  if (store !== null) localStorage.setItem(STORE_KEY, store);
  document.body.innerHTML = /<body>([\s\S]*)<\/body>/.exec(SHELL)![1]!;
  const source = /^<script>([\s\S]*)<\/script>$/.exec(predrawnFormScript())![1]!;
  new Function(source)();
  return document.getElementById('root')!;
}

const predrawnPage = () => document.querySelector<HTMLElement>('.predrawn-new-session')!;
const predrawnField = () => predrawnPage().querySelector<HTMLInputElement>('input.new-session-cwd')!;
const stored = (settings: Record<string, unknown>, tabs: unknown[] = []) => JSON.stringify({ settings, tabs });

let roots: Root[] = [];
beforeEach(() => localStorage.clear());
afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  document.body.innerHTML = '';
  document.documentElement.removeAttribute('data-text-focus');
});

describe("the page shell's New-session form", () => {
  it.each<[string, string | null, boolean, string]>([
    ['no store', null, true, ''],
    ['a remembered directory', stored({ workingDirectory: '/home/me/work' }), true, '/home/me/work'],
    ['a directory that is not text', stored({ workingDirectory: 7 }), true, ''],
    ['a store that is not JSON', '{"settings":', true, ''],
    ['remembered tabs, which may open on a session', stored({ workingDirectory: '/w' }, [{ session_id: 'codex/1' }]), false, '/w'],
  ])('with %s', (_case, store, shown, directory) => {
    loadShell(store);
    expect(predrawnPage().hidden).toBe(!shown);
    if (shown) expect(predrawnField().value).toBe(directory);
    // It is drawn as the application first draws its form: no agent, nothing to start.
    expect(predrawnPage().querySelector('select')!.disabled).toBe(true);
    expect(predrawnPage().querySelector<HTMLButtonElement>('.new-session-start')!.disabled).toBe(true);
    expect(document.querySelector('.boot-status')!.textContent).toBe('Loading Tidewharf');
  });

  it('gets its script at its marked place in the shell', () => {
    const page = insertPredrawnFormScript(SHELL);
    expect(page.indexOf('<script>(function showPredrawnForm')).toBeGreaterThan(page.indexOf('predrawn-cwd'));
    expect(() => insertPredrawnFormScript('<html><body></body></html>')).toThrow('The page shell has no place for its predrawn form.');
  });
});

describe('the application taking the form over', () => {
  /** Draws the application over the shell as the page's script does. */
  function drawApplication(root: HTMLElement) {
    const factory = socketFactory();
    act(() =>
      replacePredrawnForm(root, () =>
        flushSync(() => {
          const reactRoot = createRoot(root);
          roots.push(reactRoot);
          reactRoot.render(
            <StrictMode>
              <App openSocket={factory.open} />
            </StrictMode>,
          );
        }),
      ),
    );
    const server = serverSide(factory.last);
    act(() => factory.last().open());
    return { server, field: () => root.querySelector<HTMLInputElement>('.app-shell input.new-session-cwd')! };
  }

  function typeInto(field: HTMLInputElement, text: string, selection: [number, number]) {
    field.focus();
    field.value = text;
    field.setSelectionRange(...selection);
  }

  it('keeps text typed before it drew, with the focus and the selection', async () => {
    const root = loadShell(stored({ workingDirectory: '/home/me' }));
    typeInto(predrawnField(), '/home/me/project', [6, 9]);
    const { server, field } = drawApplication(root);
    expect(document.querySelector('.predrawn-new-session')).toBeNull();
    expect(field().value).toBe('/home/me/project');
    expect(document.activeElement).toBe(field());
    expect([field().selectionStart, field().selectionEnd]).toEqual([6, 9]);
    expect(document.documentElement.hasAttribute('data-text-focus')).toBe(true);
    // The server's directory does not replace a remembered choice.
    await server.reply(server.find('get_cwd'), '/server');
    expect(field().value).toBe('/home/me/project');
  });

  it('starts from the remembered directory when nothing was typed, and leaves the focus alone', () => {
    const root = loadShell(stored({ workingDirectory: '/home/me' }));
    const { field } = drawApplication(root);
    expect(field().value).toBe('/home/me');
    expect(document.activeElement).not.toBe(field());
  });

  it("keeps typed text without a remembered directory until the server's directory arrives", async () => {
    const root = loadShell(null);
    typeInto(predrawnField(), '/typed', [6, 6]);
    const { server, field } = drawApplication(root);
    expect(field().value).toBe('/typed');
    // Nothing is remembered, so the server's directory fills the field, as it would
    // had the text been typed into the application's own field.
    await server.reply(server.find('get_cwd'), '/server');
    expect(field().value).toBe('/server');
  });

  it('hands nothing on to a form drawn later', () => {
    const root = loadShell(null);
    typeInto(predrawnField(), '/typed', [0, 0]);
    const { field } = drawApplication(root);
    expect(field().value).toBe('/typed');
    // Another mount of the page (a second application here) starts from the store again.
    const other = document.createElement('div');
    document.body.append(other);
    const { field: otherField } = drawApplication(other);
    expect(otherField().value).toBe('');
  });
});
