// SPDX-License-Identifier: GPL-3.0-or-later
// The settings and the media tools as the other screens and the pages use them.
export { MediaTools } from './MediaTools';
export { SettingsScreen } from './SettingsScreen';
export { createSessionsStore, SESSIONS_CHANGED, type SessionsStore } from './sessions';
export type { SignInDone } from './session-types';
export { createSettingsStore, type SettingsStore } from './store';
export {
  COMPONENTS_UPDATE_AVAILABLE,
  createToolsStore,
  updatedText,
  YTDLP,
  type ComponentStatus,
  type ToolsStore,
  type UpdateAvailable,
} from './tools';
