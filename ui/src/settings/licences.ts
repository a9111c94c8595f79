// SPDX-License-Identifier: GPL-3.0-or-later
// What Lumeroa Media is built from, for the About section. The libraries are those the program
// links (Debian's packages of them); the front-end bundles the npm packages named in
// package.json's dependencies, and a test keeps this list in step with it.
export interface ThirdParty {
  name: string;
  licence: string;
  bundled: 'library' | 'front-end';
}

export const THIRD_PARTY: readonly ThirdParty[] = [
  { name: 'GTK 3', licence: 'LGPL-2.1-or-later', bundled: 'library' },
  { name: 'GLib and GIO', licence: 'LGPL-2.1-or-later', bundled: 'library' },
  { name: 'WebKitGTK', licence: 'LGPL-2.1-or-later and BSD-2-Clause', bundled: 'library' },
  { name: 'libcurl', licence: 'curl', bundled: 'library' },
  { name: 'SQLite', licence: 'Public domain', bundled: 'library' },
  { name: 'ICU', licence: 'Unicode-3.0', bundled: 'library' },
  { name: 'OpenSSL (libcrypto)', licence: 'Apache-2.0', bundled: 'library' },
  { name: 'Brotli', licence: 'MIT', bundled: 'library' },
  { name: 'libarchive', licence: 'BSD-2-Clause', bundled: 'library' },
  { name: 'simdjson', licence: 'Apache-2.0', bundled: 'library' },
  { name: 'JSON for Modern C++', licence: 'MIT', bundled: 'library' },
  { name: '{fmt}', licence: 'MIT', bundled: 'library' },
  { name: 'Boost (Asio, Beast)', licence: 'BSL-1.0', bundled: 'library' },
  { name: 'preact', licence: 'MIT', bundled: 'front-end' },
  { name: '@preact/signals', licence: 'MIT', bundled: 'front-end' },
  { name: 'lucide-preact', licence: 'ISC', bundled: 'front-end' },
];
