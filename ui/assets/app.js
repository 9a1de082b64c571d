import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { html } from './html.js';
import { invoke } from './bridge.js';
import { StartScreen } from './screens/start.js';
import { WelcomeScreen } from './screens/welcome.js';

function App() {
  const [info, setInfo] = useState(null);
  const [error, setError] = useState(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let cancelled = false;
    setError(null);
    invoke('shell.info')
      .then((answer) => {
        if (cancelled) return;
        invoke('shell.log', { level: 'info', message: `interfaz lista ${answer.version}` }).catch(() => {});
        setInfo(answer);
      })
      .catch((text) => { if (!cancelled) setError(text); });
    return () => { cancelled = true; };
  }, [attempt]);

  if (info) return html`<${WelcomeScreen} info=${info} />`;
  return html`<${StartScreen} error=${error} onRetry=${() => setAttempt((n) => n + 1)} />`;
}

render(html`<${App} />`, document.getElementById('app'));
