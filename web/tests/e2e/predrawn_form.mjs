// The New-session form of the page shell, served by the real server: it stands and
// takes typing before the application's script has even arrived, and the
// application's own form carries on with the text, the focus and the caret.
import { assert, check } from './check_runner.mjs';

export async function runPredrawnFormChecks({ browser, baseUrl }) {
  await check('the page shell draws the New-session form, and what is typed there goes on in the application', async () => {
    const context = await browser.newContext();
    try {
      await context.addInitScript(() => {
        if (localStorage.getItem('tidewharf') === null) {
          localStorage.setItem('tidewharf', JSON.stringify({ settings: { workingDirectory: '/srv/remembered' }, tabs: [] }));
        }
      });
      const page = await context.newPage();
      page.setDefaultTimeout(30_000);
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      // The application's script is held back until the typing is done.
      let release;
      const released = new Promise((resolve) => (release = resolve));
      await page.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
        await released;
        await route.continue();
      });
      await page.goto(`${baseUrl}/`, { waitUntil: 'commit' });
      const predrawn = page.locator('.predrawn-new-session input.new-session-cwd');
      await predrawn.waitFor({ state: 'visible' });
      assert((await page.locator('.app-shell').count()) === 0, 'the application drew before its script arrived');
      assert(await page.locator('.predrawn-new-session .new-session-start').isDisabled(), 'Start session is enabled before the page is connected');
      assert((await predrawn.inputValue()) === '/srv/remembered', `the shell's field shows ${JSON.stringify(await predrawn.inputValue())}`);
      await predrawn.click();
      await page.keyboard.press('End');
      await page.keyboard.type('/sub');
      await page.keyboard.press('ArrowLeft');
      release();

      const field = page.locator('.app-shell input.new-session-cwd');
      await field.waitFor();
      const handedOn = await page.evaluate(() => {
        const input = document.querySelector('.app-shell input.new-session-cwd');
        return {
          value: input.value,
          focused: document.activeElement === input,
          caret: [input.selectionStart, input.selectionEnd],
          shellLeft: document.querySelector('.predrawn-new-session') === null,
        };
      });
      const expected = { value: '/srv/remembered/sub', focused: true, caret: [18, 18], shellLeft: true };
      assert(JSON.stringify(handedOn) === JSON.stringify(expected), `the application's field: ${JSON.stringify(handedOn)}`);
      // The focus is a real one: typing goes on where the caret was.
      await page.keyboard.type('x');
      await page.waitForSelector('.app-shell[data-connected="true"]');
      assert((await field.inputValue()) === '/srv/remembered/suxb', `typed on: ${JSON.stringify(await field.inputValue())}`);
      assert(errors.length === 0, `page errors:\n${errors.join('\n')}`);
    } finally {
      await context.close();
    }
  });
}
