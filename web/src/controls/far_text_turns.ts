import { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { FAR_TEXT_AT_ONCE } from './drawing_limits';

// Characters of hidden text put on the page in the current task, and the texts that wait
// for a later one, in the order they came, with their lengths.
let spent = 0;
let turnAsked = false;
const waiting = new Map<() => void, number>();

function askTurn(): void {
  if (turnAsked) return;
  turnAsked = true;
  setTimeout(nextTurn, 0);
}

function spend(length: number): void {
  spent += length;
  askTurn();
}

// A task of its own: the texts that waited go on the page, in order, as many as its share
// holds (the first whatever its length), drawn in this very task.
function nextTurn(): void {
  turnAsked = false;
  spent = 0;
  const taken: Array<() => void> = [];
  for (const [show, length] of waiting) {
    if (spent > 0 && spent + length > FAR_TEXT_AT_ONCE) break;
    waiting.delete(show);
    spend(length);
    taken.push(show);
  }
  if (taken.length > 0) flushSync(() => taken.forEach((show) => show()));
}

/**
 * Whether a hidden text of `length` characters may be on the page yet. A page that opens
 * on tens of megabytes of answers away from the view would otherwise copy all of them into
 * the page in the task that draws it: they go at most `FAR_TEXT_AT_ONCE` characters a task,
 * in the order they were drawn, each holding its room until its turn.
 */
export function useFarTextTurn(length: number): boolean {
  const [shown, setShown] = useState(() => {
    if (length > 0 && spent > 0 && spent + length > FAR_TEXT_AT_ONCE) return false;
    spend(length);
    return true;
  });
  useEffect(() => {
    if (shown) return undefined;
    const show = () => setShown(true);
    waiting.set(show, length);
    askTurn();
    return () => void waiting.delete(show);
  }, [shown, length]);
  return shown;
}
