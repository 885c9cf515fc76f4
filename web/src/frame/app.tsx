// The root of the page: the header, the error banner, the screen of the route and the live
// region that reads announcements aloud.

import { useEffect, useState } from "react";
import { appStore, shownError } from "../lib/app_store";
import { startChainFeed } from "../lib/chain_feed";
import { startFilmsFolderFeed, startJobFeed } from "../lib/job_store";
import { useStore } from "../lib/store";
import { isToolRoute, toolById } from "../lib/tools";
import { HomeScreen } from "../home/home_screen";
import { SettingsScreen } from "../settings/settings_screen";
import { answerCloseRequests } from "../shared/editing/window_close";
import { Icon } from "../shared/icon";
import { subscribeDragDrop } from "./drag_drop";
import { Header } from "./header";
import { ScreenBoundary } from "./screen_boundary";
import { ToolRouter } from "./tool_router";

export function App() {
  const route = useStore(appStore, (s) => s.route);
  const error = useStore(appStore, shownError);
  const announcement = useStore(appStore, (s) => s.announcement);
  const currentDir = useStore(appStore, (s) => s.currentDir);
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    // Nothing here waits on anything else: the films, the publishing state and the jobs are
    // asked for together, once the films folder's state is listened to.
    const stopFilmsFolderFeed = startFilmsFolderFeed();
    void appStore.refreshFilms();
    void appStore.refreshPublish();
    const stopChainFeed = startChainFeed();
    const stopJobFeed = startJobFeed();
    const stopDragDrop = subscribeDragDrop(setDragging);
    const stopCloseAnswers = answerCloseRequests();
    return () => {
      stopCloseAnswers();
      stopJobFeed();
      stopChainFeed();
      stopDragDrop();
      stopFilmsFolderFeed();
    };
  }, []);

  let screen;
  if (route === "home") screen = <HomeScreen dragging={dragging} />;
  else if (route === "settings") screen = <SettingsScreen />;
  else if (isToolRoute(route)) screen = <ToolRouter key={route} tool={route} dragging={dragging} />;
  else screen = null;
  const screenName = route === "home" ? "Home" : route === "settings" ? "Settings" : (toolById(route)?.name ?? route);

  return (
    <div className="app" data-dragging={dragging ? "" : undefined}>
      <Header />
      {error !== null ? (
        <div className="app-error" role="alert">
          <span>{error}</span>
          <button type="button" className="icon-btn" aria-label="Dismiss" onClick={() => appStore.setError(null)}>
            <Icon name="close" size={14} />
          </button>
        </div>
      ) : null}
      {screen !== null ? (
        // One screen's fault stays in that screen: each route has a boundary of its own.
        <ScreenBoundary key={route} name={screenName} film={currentDir}>
          {screen}
        </ScreenBoundary>
      ) : null}
      <div className="sr-only" role="status" aria-live="polite">
        {announcement}
      </div>
    </div>
  );
}
