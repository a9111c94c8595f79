// How the address field shows the current address while the user is not editing it: the host
// stands out, the rest is dimmed, and a mark tells an encrypted connection from any other.
export interface AddressDisplay {
  host: string;
  rest: string; // path and query; a bare "/" is left out
  secure: boolean;
}

export function addressDisplay(url: string): AddressDisplay | null {
  if (url === '') return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return { host: url, rest: '', secure: false };
  }
  // Addresses without a host (about:blank, data:) are shown whole.
  if (parsed.host === '') return { host: url, rest: '', secure: false };
  const path = parsed.pathname === '/' ? '' : parsed.pathname;
  return { host: parsed.host, rest: `${path}${parsed.search}`, secure: parsed.protocol === 'https:' };
}
