// The page's lint: TypeScript's recommended rules and the hooks rules, for the sources and the tests.
import tseslint from 'typescript-eslint';
import hooks from 'eslint-plugin-react-hooks';

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  {
    files: ['src/**/*.{ts,tsx}', 'tests/**/*.ts', 'e2e/**/*.{mjs,js}', 'scripts/**/*.mjs'],
    extends: [tseslint.configs.recommended],
    plugins: { 'react-hooks': hooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      // useLoadEffect takes its dependencies as an effect does.
      'react-hooks/exhaustive-deps': ['error', { additionalHooks: '^useLoadEffect$' }],
    },
  },
);
