import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import { createLinkFlow } from './link';

describe('link check', () => {
  const incomplete = 'This doesn’t look like a complete link. Check for a missing “https://”.';

  it.each([
    ['empty', 'Paste a link to analyze.'],
    ['too_long', 'This link is too long.'],
    ['malformed', incomplete],
    ['missing_host', incomplete],
    ['unsupported_scheme', 'Only http and https links are supported.'],
    ['contains_credentials', 'Links containing a user name or password are not accepted.'],
  ])('words the code %s', async (code, message) => {
    const bridge = new FakeBridge();
    const flow = createLinkFlow(bridge);
    const checking = flow.submit('ftp://x');
    bridge.next().reject(BridgeError.fromCommandError('validate_media_url', code));
    await expect(checking).resolves.toBe(false);
    expect(flow.error.value).toBe(message);
    expect(flow.checked.value).toBeNull();
  });

  it('shows other failures as they are and works on the normalised link', async () => {
    const bridge = new FakeBridge();
    const flow = createLinkFlow(bridge);
    const down = flow.submit('x');
    bridge.next().reject(BridgeError.unreachable('validate_media_url', new Error('offline')));
    await down;
    expect(flow.error.value).toBe('Lumeroa Media is not reachable: offline');

    const ok = flow.submit(' HTTPS://Video.Example ');
    const call = bridge.next();
    expect(call.args).toEqual({ url: ' HTTPS://Video.Example ' });
    call.resolve({ url: 'https://video.example/', host: 'video.example' });
    await expect(ok).resolves.toBe(true);
    expect(flow.error.value).toBeNull();
    expect(flow.checked.value).toMatchObject({ url: 'https://video.example/', host: 'video.example' });
  });

  it('drops a check that typing or a newer check overtook', async () => {
    const bridge = new FakeBridge();
    const flow = createLinkFlow(bridge);
    const first = flow.submit('https://a.example');
    const second = flow.submit('https://b.example');
    const older = bridge.next();
    const newer = bridge.next();
    newer.resolve({ url: 'https://b.example/', host: 'b.example' });
    older.resolve({ url: 'https://a.example/', host: 'a.example' });
    await expect(first).resolves.toBe(false);
    await expect(second).resolves.toBe(true);
    expect(flow.checked.value?.host).toBe('b.example');

    const typed = flow.submit('https://c.example');
    flow.edit('https://c.example/more');
    bridge.next().reject(BridgeError.fromCommandError('validate_media_url', 'malformed'));
    await expect(typed).resolves.toBe(false);
    expect(flow.error.value).toBeNull();
    expect(flow.checked.value?.host).toBe('b.example');
  });
});
