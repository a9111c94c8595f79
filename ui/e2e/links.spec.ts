// SPDX-License-Identifier: GPL-3.0-or-later
import { expect, test } from './fixtures';
import { screenHeading } from './steps';

const INCOMPLETE = 'This doesn’t look like a complete link. Check for a missing “https://”.';

// Each way the program refuses a link, and the sentence Home shows for it. No typed link makes
// the program answer `missing_host` (an http or https link without a host does not parse at
// all), so for that one code the answer is given to the page in the program's own wire form.
const REFUSALS: { code: string; link: string; message: string; answered?: true }[] = [
  { code: 'empty', link: '   ', message: 'Paste a link to analyze.' },
  {
    code: 'too_long',
    link: `https://example.com/${'a'.repeat(2100)}`,
    message: 'This link is too long.',
  },
  { code: 'malformed', link: 'example.com/clip.mp4', message: INCOMPLETE },
  {
    code: 'missing_host',
    link: 'https://example.com/clip.mp4',
    message: INCOMPLETE,
    answered: true,
  },
  {
    code: 'unsupported_scheme',
    link: 'ftp://example.com/clip.mp4',
    message: 'Only http and https links are supported.',
  },
  {
    code: 'contains_credentials',
    link: 'https://user:secret@example.com/clip.mp4',
    message: 'Links containing a user name or password are not accepted.',
  },
];

for (const { code, link, message, answered } of REFUSALS) {
  test(`a link refused as ${code} shows its message on Home`, async ({ page }) => {
    if (answered) {
      await page.route('**/api/invoke/validate_media_url', (route) =>
        route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(code) }),
      );
    }
    const answer = page.waitForResponse('**/api/invoke/validate_media_url');
    await page.getByLabel('Media link').fill(link);
    await page.getByRole('button', { name: 'Analyze' }).click();
    expect(await (await answer).json()).toBe(code);

    await expect(page.getByText(message, { exact: true })).toBeVisible();
    await expect(screenHeading(page, 'Home')).toBeVisible();
    await expect(page.getByText('Reading available formats…')).toHaveCount(0);
  });
}
