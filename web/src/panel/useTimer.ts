// The running timer, followed while the river shows.
import { useEffect, useState } from 'preact/hooks';
import * as native from '../native';
import { TimerPoll } from './timerPoll';

export function useRunningTimer(riverShown: boolean): native.TimerState | null {
  const [timer, setTimer] = useState<native.TimerState | null>(null);
  useEffect(() => {
    if (!riverShown) return;
    const poll = new TimerPoll(native.timerState, setTimer, () => document.visibilityState === 'hidden');
    poll.tick();
    const offs = [native.on('timer:changed', poll.tick), native.on('panel:shown', poll.tick)];
    const shown = () => document.visibilityState === 'visible' && poll.tick();
    document.addEventListener('visibilitychange', shown);
    return () => {
      poll.stop();
      offs.forEach((off) => off());
      document.removeEventListener('visibilitychange', shown);
    };
  }, [riverShown]);
  return timer;
}
