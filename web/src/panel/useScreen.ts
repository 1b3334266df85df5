// Which screen the panel shows: the river, the settings, or the onboarding (and where it returns).
import { useEffect, useState } from 'preact/hooks';
import * as native from '../native';

export type Screen = 'river' | 'settings' | 'onboarding';

export function useScreen() {
  const [screen, setScreen] = useState<Screen>('river');
  const [onboardingFrom, setOnboardingFrom] = useState<'river' | 'settings'>('river');
  useEffect(() => native.on('panel:settings', () => setScreen('settings')), []);
  return {
    screen,
    river: () => setScreen('river'),
    settings: () => setScreen('settings'),
    onboarding: (from: 'river' | 'settings') => {
      setOnboardingFrom(from);
      setScreen('onboarding');
    },
    // Leaves the onboarding for where it was opened from.
    back: () => setScreen(onboardingFrom),
  };
}
