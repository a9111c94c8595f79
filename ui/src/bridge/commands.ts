// SPDX-License-Identifier: GPL-3.0-or-later
// Every command the pages send, with the arguments it takes and the answer it gives when it
// succeeds. `invoke` is typed by this list, so a misspelt name or a wrong argument shape fails
// the type check instead of coming back as a refusal at run time. The records themselves are
// declared by the screens that show them.
import type { DatabaseStatus, RepairReport } from '../app/database';
import type { AnalyzeResult, StartRequest } from '../analysis/types';
import type { BrowserState } from '../browser/state';
import type { BatchAnswer, BatchRequest, HistoryEntry, Task } from '../downloads/types';
import type { LibraryOverview, MediaItem, MediaKind, MediaPage, MediaSort, MediaTrack } from '../library/types';
import type { ComponentStatus, UpdateCheck } from '../settings/tools';
import type {
  BrowserProfile,
  CookieFallback,
  FallbackChange,
  SignInDone,
  SiteSession,
} from '../settings/session-types';
import type { AppSettings, ResourceMode, SettingChange, StorageUsage } from '../settings/types';

// A command that takes no arguments.
type None = Record<string, never>;

// A page of the library list, or (without `offset`) its first items.
export interface LibraryQuery {
  search: string;
  kind: MediaKind | null;
  sort: MediaSort;
  limit: number;
  offset?: number;
}

export interface Commands {
  // Another start of the program handing over to this one; `window`: whether it has one to
  // bring forward. A link handed over waits until a page takes it (null: none waiting).
  app_activate: { args: None; answer: { window: boolean } };
  app_open_link: { args: { url: string }; answer: { window: boolean } };
  app_take_link: { args: None; answer: string | null };

  // Links and their analysis. validate_media_url fails with a bare code (see BridgeError).
  validate_media_url: { args: { url: string }; answer: { url: string; host: string } };
  analyze_link: { args: { url: string }; answer: AnalyzeResult };

  // Download tasks and their history.
  downloads_start: { args: { request: StartRequest }; answer: Task };
  downloads_list: { args: None; answer: Task[] };
  // Many links at once, as one batch whose tasks share a `batchId`; the batch commands act on
  // all of its tasks.
  downloads_start_batch: { args: BatchRequest; answer: BatchAnswer };
  downloads_pause_batch: { args: { batchId: string }; answer: null };
  downloads_resume_batch: { args: { batchId: string }; answer: null };
  downloads_cancel_batch: { args: { batchId: string }; answer: null };
  downloads_pause: { args: { id: string }; answer: null };
  downloads_resume: { args: { id: string }; answer: null };
  downloads_retry: { args: { id: string }; answer: null };
  downloads_cancel: { args: { id: string }; answer: null };
  downloads_start_now: { args: { id: string }; answer: null };
  downloads_reveal: { args: { id: string }; answer: null };
  downloads_move: { args: { id: string; index: number }; answer: null };
  downloads_pause_all: { args: None; answer: null };
  downloads_resume_all: { args: None; answer: null };
  downloads_open_folder: { args: None; answer: null };
  // Finished (completed) rows leave the list; the history keeps them.
  downloads_clear_completed: { args: None; answer: { removed: number } };
  // `query`: only entries whose title or link contains the text (letter case ignored).
  history_list: { args: { limit?: number; query?: string }; answer: HistoryEntry[] };
  history_clear: { args: None; answer: number };
  history_reveal: { args: { id: number }; answer: null };

  // The library.
  library_query: { args: { query: LibraryQuery }; answer: MediaPage };
  library_get: { args: { id: number }; answer: MediaItem };
  library_overview: { args: None; answer: LibraryOverview };
  // The library item a finished download became; null when it is not (or no longer) there.
  library_by_task: { args: { taskId: string }; answer: MediaItem | null };
  library_rename: { args: { id: number; title: string }; answer: MediaItem };
  library_delete: { args: { id: number }; answer: null };
  library_reveal: { args: { id: number }; answer: null };
  library_open_external: { args: { id: number }; answer: null };
  // A video's subtitle files beside it, by language.
  library_tracks: { args: { id: number }; answer: MediaTrack[] };

  // Settings (each answers all of them) and the media tools.
  settings_get: { args: None; answer: AppSettings };
  // Any one setting by its name; refused with `invalid_setting` for an unknown name or a value
  // the setting does not take.
  settings_set: { args: SettingChange; answer: AppSettings };
  settings_set_concurrency: { args: { value: number }; answer: AppSettings };
  settings_set_resource_mode: { args: { mode: ResourceMode }; answer: AppSettings };
  settings_set_check_ytdlp_updates: { args: { enabled: boolean }; answer: AppSettings };
  settings_set_ask_before_quit: { args: { enabled: boolean }; answer: AppSettings };
  settings_set_resume_interrupted: { args: { enabled: boolean }; answer: AppSettings };
  // Null when the user closed the folder dialog without choosing.
  settings_pick_download_dir: { args: None; answer: AppSettings | null };
  components_status: { args: None; answer: ComponentStatus[] };
  components_install: { args: None; answer: ComponentStatus[] };
  // A tool's update channel (yt-dlp's; FFmpeg comes with the system's packages). The update and
  // the way back answer the tool's new status.
  components_check_update: { args: { id: string }; answer: UpdateCheck };
  components_update: { args: { id: string }; answer: ComponentStatus };
  components_rollback: { args: { id: string }; answer: ComponentStatus };

  // Storage: usage, clean-ups (answering the bytes freed) and the database file.
  storage_usage: { args: None; answer: StorageUsage };
  storage_clear_thumbnails: { args: None; answer: number };
  storage_clean_temp: { args: None; answer: number };
  storage_database_status: { args: None; answer: DatabaseStatus };
  storage_repair_database: { args: None; answer: RepairReport };

  // The browser window.
  browser_open: { args: { url: string | null }; answer: null };
  browser_state: { args: None; answer: BrowserState };
  browser_navigate: { args: { address: string }; answer: null };
  browser_nav: { args: { action: 'back' | 'forward' | 'reload' | 'stop' | 'home' }; answer: null };
  browser_sheet: { args: { open: boolean }; answer: null };
  browser_fab_size: { args: { width: number; height: number }; answer: null };
  // `mediaId` (with 'player'): the library item the main window's Player plays.
  browser_show_in_app: {
    args: { screen: 'downloads' | 'library' | 'player'; mediaId?: number };
    answer: null;
  };

  // Signing in to a site in the in-app browser, whose cookies the site's downloads then use.
  // signin_start opens the browser on the link with a bar that asks to sign in (refused where
  // there is no desktop window); signin_done, sent by that bar, keeps the site's cookies.
  signin_start: { args: { url: string }; answer: null };
  signin_done: { args: None; answer: SignInDone };
  // The sessions kept, by site. The changes answer the new list.
  sessions_list: { args: None; answer: SiteSession[] };
  sessions_sign_out: { args: { site: string }; answer: SiteSession[] };
  sessions_clear: { args: None; answer: SiteSession[] };
  // The desktop browsers' profiles in the home folder, and which of them lend their cookies to
  // sites without a session.
  sessions_browsers: { args: None; answer: BrowserProfile[] };
  sessions_fallback: { args: None; answer: CookieFallback };
  sessions_set_fallback: { args: FallbackChange; answer: CookieFallback };

  // The window the page is shown in (desktop shell only).
  window_start_dragging: { args: None; answer: null };
  window_toggle_maximize: { args: None; answer: null };
  window_minimize: { args: None; answer: null };
  window_close: { args: None; answer: null };
  // The desktop clipboard's text, null when it holds none (main window and browser toolbar).
  clipboard_read_text: { args: None; answer: string | null };
  // Whether the desktop has a tray that shows the application's icon (main window only).
  tray_status: { args: None; answer: { available: boolean } };
}

export type Command = keyof Commands;
export type CommandArgs<C extends Command> = Commands[C]['args'];
export type CommandAnswer<C extends Command> = Commands[C]['answer'];

// The arguments after the command's name: optional for commands that take none.
export type ArgsOf<C extends Command> = {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];
