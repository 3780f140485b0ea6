// A Claude Code session through the real server: the browser starts it from the
// New-session page, the server launches the fake agent as Claude Code, and the turn
// the agent writes after its handshake shows in the tab's transcript.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { assert, check } from './check_runner.mjs';
import { startServer, stopServer } from './server_process.mjs';

const PROMPT_ID = '0b6f4a63-3c1e-4f4e-9a55-0d1e7f5c2a11';
const ANSWER_ID = '5d2c8e1a-7b3f-4c9d-8e6a-1f2b3c4d5e6f';
const RESULT_ID = '9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d';
const CLOSING_ID = 'c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f';

const REPLY = [
  'The numbers, **as measured**:',
  '',
  '| step | time |',
  '| --- | ---: |',
  '| parse | 12 ms |',
  '| render | 3 ms |',
  '',
  'It grows as $$O(n \\log n)$$ with the input.',
  '',
  '```ts',
  'export const total = (values: number[]) => values.reduce((sum, value) => sum + value, 0);',
  '```',
].join('\n');
const OLD_TEXT = 'export const a = 1;\nexport const b = 2;\nexport const c = 3;\n';
const NEW_TEXT = 'export const a = 1;\nexport const b = two();\nexport const c = 3;\n';

// The turn as Claude Code writes it: the prompt's record, the answer with a command and an
// edit, their results, and a closing text. The fake stamps each with the conversation.
export function turnRecords(cwd) {
  const user = (uuid, parent, content) => ({ type: 'user', uuid, parentUuid: parent, message: { role: 'user', content } });
  return [
    { type: 'system', subtype: 'init', model: 'claude-x', cwd },
    user(PROMPT_ID, null, 'Show the numbers and tidy b.'),
    {
      type: 'assistant',
      uuid: ANSWER_ID,
      parentUuid: PROMPT_ID,
      message: {
        role: 'assistant',
        content: [
          { type: 'text', text: REPLY },
          { type: 'tool_use', id: 'toolu_ls', name: 'Bash', input: { command: 'ls' } },
          { type: 'tool_use', id: 'toolu_edit', name: 'Edit', input: { file_path: `${cwd}/values.ts`, old_string: OLD_TEXT, new_string: NEW_TEXT } },
        ],
      },
    },
    user(RESULT_ID, ANSWER_ID, [
      { type: 'tool_result', tool_use_id: 'toolu_ls', content: [{ type: 'text', text: 'values.ts' }] },
      { type: 'tool_result', tool_use_id: 'toolu_edit', content: [{ type: 'text', text: 'The file was updated.' }] },
    ]),
    { type: 'assistant', uuid: CLOSING_ID, parentUuid: RESULT_ID, message: { role: 'assistant', content: [{ type: 'text', text: 'Done.' }] } },
  ];
}

export async function runClaudeSessionChecks({ browser, binary, fakeAgent, screenshotDir }) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'tidewharf-e2e-claude-'));
  const cwd = path.join(scratch, 'work');
  mkdirSync(cwd);
  const scenario = path.join(scratch, 'scenario.json');
  // The agent takes its handshake only once the check has seen the page say that it is starting.
  const started = path.join(scratch, 'started');
  writeFileSync(
    scenario,
    JSON.stringify([
      { wait_for_file: started },
      { expect: { type: 'control_request', request: { subtype: 'initialize' } }, result: { commands: [], models: [] } },
      ...turnRecords(cwd).map((record) => ({ send_in_conversation: record })),
      { serve: {} },
    ]),
  );
  const env = {
    ...process.env,
    TIDEWHARF_CLAUDE: fakeAgent,
    TIDEWHARF_FAKE_SCENARIO: scenario,
    TIDEWHARF_FAKE_LOG: path.join(scratch, 'fake.log'),
    CLAUDE_CONFIG_DIR: path.join(scratch, 'claude'),
  };
  const server = await startServer(binary, ['--port', '0'], { env });
  const context = await browser.newContext({ viewport: { width: 1100, height: 900 } });
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));

    await check('a Claude Code session started in the browser says it is starting, then shows the turn its agent wrote', async () => {
      await page.goto(`${server.url}/`);
      await page.waitForSelector('.app-shell[data-connected="true"]', { timeout: 30_000 });
      await page.waitForFunction(() => document.querySelector('.new-session-start')?.disabled === false, null, { timeout: 30_000 });
      assert((await page.locator('.new-session-starting').count()) === 0, 'the page says an agent is starting before any start');
      await page.fill('.new-session-cwd', cwd);
      await page.click('.new-session-start');
      const starting = page.locator('.new-session-starting[role=status]');
      await starting.waitFor({ timeout: 30_000 });
      const note = await starting.textContent();
      assert(note?.startsWith('Starting the agent'), `starting note ${JSON.stringify(note)}`);
      writeFileSync(started, '');
      await page.locator(`[data-message-id="${CLOSING_ID}"]`).waitFor({ timeout: 30_000 });
      assert((await page.locator('.new-session-starting').count()) === 0, 'the page still says the agent is starting');
      const facts = await page.evaluate(() => {
        const transcript = document.querySelector('section.transcript[data-active]');
        const all = (selector) => [...transcript.querySelectorAll(selector)];
        return {
          roles: all('[data-message-id]').map((m) => `${m.dataset.role}:${m.dataset.type}`),
          prompt: transcript.querySelector('.user-message')?.textContent,
          bold: transcript.querySelector('strong')?.textContent,
          tableRows: all('table tbody tr').map((row) => row.textContent),
          formula: transcript.querySelector('.katex') !== null,
          code: transcript.querySelector('pre.language-typescript')?.textContent,
          tools: all('.tool-card').map((card) => [card.querySelector('.tool-name')?.textContent, card.querySelector('.tool-subject')?.textContent]),
        };
      });
      assert(
        JSON.stringify(facts.roles) === JSON.stringify(['user:text', 'assistant:text', 'assistant:tool', 'assistant:tool', 'assistant:text']),
        `messages ${facts.roles}`,
      );
      assert(facts.prompt === 'Show the numbers and tidy b.', `prompt ${facts.prompt}`);
      assert(facts.bold === 'as measured', `bold ${facts.bold}`);
      assert(JSON.stringify(facts.tableRows) === JSON.stringify(['parse12 ms', 'render3 ms']), `table ${facts.tableRows}`);
      assert(facts.formula, 'no typeset formula');
      assert(facts.code?.includes('values.reduce((sum, value) => sum + value, 0)'), `code ${facts.code}`);
      assert(JSON.stringify(facts.tools) === JSON.stringify([['Command', 'ls'], ['Patch', 'values.ts']]), `tools ${JSON.stringify(facts.tools)}`);
    });

    await check("the edit's card opens to a diff of the excerpt: the changed line marked, no line numbers", async () => {
      await page.click('.tool-card:has(.tool-name:text-is("Patch")) .tool-header');
      const rows = await page.$$eval('.tool-card .diff-pair', (pairs) =>
        pairs.map((pair) => [...pair.querySelectorAll('.diff-side')].map((side) => `${side.className.replace('diff-side ', '')}|${side.querySelector('.line-number')?.textContent}|${side.querySelector('code')?.textContent}`)),
      );
      const expected = [
        ['same|export const a = 1;', 'same|export const a = 1;'],
        ['removed|export const b = 2;', 'added|export const b = two();'],
        ['same|export const c = 3;', 'same|export const c = 3;'],
      ].map((pair) => pair.map((side) => side.replace('|', '||')));
      assert(JSON.stringify(rows) === JSON.stringify(expected), `rows ${JSON.stringify(rows)}`);
      if (screenshotDir) {
        mkdirSync(screenshotDir, { recursive: true });
        await page.screenshot({ path: path.join(screenshotDir, 'claude-session.png'), fullPage: true });
      }
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
    });
  } finally {
    await context.close();
    await stopServer(server.child);
    rmSync(scratch, { recursive: true, force: true });
  }
}
