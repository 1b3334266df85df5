// Which screen the panel shows: the river, the settings, or the onboarding (and where it returns).
import { useEffect, useState } from 'preact/hooks';
import * as native from '../native';

export type Screen = 'river' | 'settings' | 'onboarding';

export function useScreen() {
  const [screen, setScreen] = useState<Screen>('river');
  const [onboardingFrom, setOnboardingFrom] = useState<'river' | 'settings'>('river');
  // The account whose edit form the settings open with (by its initials), if any.
  const [editAccount, setEditAccount] = useState<string | null>(null);
  useEffect(
    () =>
      native.on('panel:settings', () => {
        setEditAccount(null);
        setScreen('settings');
      }),
    [],
  );
  return {
    screen,
    editAccount,
    river: () => setScreen('river'),
    settings: () => {
      setEditAccount(null);
      setScreen('settings');
    },
    // The settings with that account's edit form open.
    editSettings: (monogram: string) => {
      setEditAccount(monogram);
      setScreen('settings');
    },
    onboarding: (from: 'river' | 'settings') => {
      setOnboardingFrom(from);
      setScreen('onboarding');
    },
    // Leaves the onboarding for where it was opened from.
    back: () => setScreen(onboardingFrom),
  };
}
