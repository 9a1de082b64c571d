import { useRef } from 'preact/hooks';

// A screen that asks again as the user types takes only its latest question's answer: an
// earlier one that comes back late must not overwrite it. `ask(promise, take)` calls `take`
// with the answer only while no later question was asked; the promise it returns rejects as
// the question's did.
export function useLatest() {
  const seq = useRef(0);
  return (promise, take) => {
    const n = ++seq.current;
    return promise.then((answer) => { if (n === seq.current) take(answer); });
  };
}
