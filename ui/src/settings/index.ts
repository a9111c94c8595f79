// The settings and the media tools as the other screens and the pages use them.
export { MediaTools } from './MediaTools';
export { SettingsScreen } from './SettingsScreen';
export { createSettingsStore, type SettingsStore } from './store';
export { createToolsStore, type ComponentStatus, type ToolsStore } from './tools';
