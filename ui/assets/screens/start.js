import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';

// Shown while the program prepares; the text appears only when the wait is noticeable.
export function StartScreen({ error, onRetry }) {
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setSlow(true), 2000);
    return () => clearTimeout(timer);
  }, []);

  if (error) {
    return html`
      <main class="page">
        <section class="card" aria-live="assertive">
          <h1 class="card__title">No se pudo iniciar</h1>
          <div class="alert alert--error" role="alert">${error}</div>
          <div class="actions">
            <button class="btn btn--primary" onClick=${onRetry}>Reintentar</button>
          </div>
        </section>
      </main>`;
  }
  return html`
    <main class="centered" aria-busy="true">
      <img src="/brand-logo.svg" width="72" height="72" alt="Tiquel" />
      <div class="spinner" role="progressbar" aria-label="Cargando"></div>
      <div class="start__text">${slow ? 'Verificando el equipo' : ''}</div>
    </main>`;
}
