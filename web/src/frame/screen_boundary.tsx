// Keeps a fault of one screen inside that screen: a screen that throws while it is drawn is
// replaced by a sentence saying so, and the header, the banner and every other screen go on.

import { Component, type ReactNode } from "react";
import { errorText } from "../lib/errors";
import { Button } from "../shared/button";

interface ScreenBoundaryProps {
  /** The screen's name, as its tab reads. */
  name: string;
  /** The film the screen shows: choosing another one shows the screen again. */
  film: string | null;
  children: ReactNode;
}

export class ScreenBoundary extends Component<ScreenBoundaryProps, { fault: string | null }> {
  state = { fault: null as string | null };

  static getDerivedStateFromError(error: unknown): { fault: string } {
    return { fault: errorText(error) || "no reason was given" };
  }

  componentDidUpdate(before: ScreenBoundaryProps): void {
    if (this.state.fault !== null && before.film !== this.props.film) this.setState({ fault: null });
  }

  render(): ReactNode {
    const { fault } = this.state;
    if (fault === null) return this.props.children;
    return (
      <main className="tool-empty screen-fault" role="alert">
        <h1>{this.props.name}</h1>
        <p className="lead">This screen stopped on a fault in the page: {fault}</p>
        <p className="note">The other screens still work. Show it again, or choose another film.</p>
        <Button onClick={() => this.setState({ fault: null })}>Show it again</Button>
      </main>
    );
  }
}
