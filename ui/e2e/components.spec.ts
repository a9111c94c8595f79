// SPDX-License-Identifier: GPL-3.0-or-later
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { expect, test as base } from './fixtures';
import { startReleaseServer, type ReleaseServer } from './release-server';
import { open } from './steps';

const run = promisify(execFile);
const RELEASE = '2099.01.01';

// The program fetches yt-dlp from a loopback release site signed with a key of this run.
const test = base.extend<{ release: ReleaseServer }>({
  release: async ({}, use) => {
    const server = await startReleaseServer(RELEASE);
    await use(server);
    await server.close();
  },
  programEnv: async ({ release }, use) => {
    await use({ LUMEROA_YTDLP_RELEASES: release.base, LUMEROA_YTDLP_KEYRING: release.keyring });
  },
});

test('yt-dlp from the system is updated from its signed release and rolled back', async ({ page, app, release }) => {
  const system = (await run('yt-dlp', ['--version'])).stdout.trim();

  await open(page, 'Settings');
  // The daily check, a few seconds after start, would offer the same update in a toast of its own.
  const daily = page.getByRole('switch', { name: 'Check for yt-dlp updates' });
  await daily.press('Space');
  await expect(daily).not.toBeChecked();
  await expect
    .poll(async () => (await app.invoke<{ checkYtdlpUpdates: boolean }>('settings_get')).checkYtdlpUpdates)
    .toBe(false);

  const ytdlp = page
    .getByRole('region', { name: 'Media tools' })
    .getByRole('listitem')
    .filter({ hasText: /^yt-dlp/ });
  await expect(ytdlp).toContainText(system);
  await expect(ytdlp).toContainText("From your system's packages");

  await ytdlp.getByRole('button', { name: 'Check for updates' }).click();
  await expect(ytdlp).toContainText('update available');

  await ytdlp.getByRole('button', { name: 'Update', exact: true }).click();
  await expect(page.getByRole('status').filter({ hasText: `yt-dlp updated to ${RELEASE}` })).toBeVisible();
  await expect(ytdlp).toContainText(RELEASE);
  await expect(ytdlp).toContainText('Managed by Lumeroa Media');
  // Installed only after the signature of the checksums was fetched.
  expect(release.requests()).toEqual(expect.arrayContaining(['/latest/download/SHA2-256SUMS.sig']));

  await ytdlp.getByRole('button', { name: 'Roll back' }).click();
  await expect(ytdlp).not.toContainText('Managed by Lumeroa Media');
  await expect(ytdlp).toContainText("From your system's packages");
  await expect(ytdlp).toContainText(system);
  await expect(ytdlp.getByRole('button', { name: 'Update', exact: true })).toBeEnabled();
});
